#include "report/html_page_style.h"

#include <string>

// Colours are told apart by lightness as well as hue (greyscale prints and
// colour-blind readers), and each verdict and class also carries a word,
// an icon or a pattern. Text colours keep a contrast of 4.5:1 or more.
namespace {

// The paper, the body and the shop's header.
const char* const page_and_header = R"(
@page { margin: 16mm 12mm 16mm 12mm;
  @top-left { font: 9px "DejaVu Sans", Arial, sans-serif; color: #3a4456; }
  @top-right { font: bold 9px "DejaVu Sans", Arial, sans-serif; color: #3a4456; }
  @bottom-left { font: 9px "DejaVu Sans", Arial, sans-serif; color: #3a4456; }
  @bottom-right { font: 9px "DejaVu Sans", Arial, sans-serif; color: #3a4456; } }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Segoe UI", Arial, sans-serif; color: #1d2330; margin: 24px auto; max-width: 860px;
  font-size: 13px; line-height: 1.45; padding: 0 16px; }
td, th, p, li, h1, h2, )";

// The verdict banner, the summary block and its warnings.
const char* const verdict_and_summary = R"(
.verdict { overflow-wrap: anywhere; }
.product { color: #4a5363; font-size: 12px; letter-spacing: 0.06em; text-transform: uppercase; margin: 0 0 8px; }
.shop-header { display: flex; justify-content: space-between; gap: 16px; border-bottom: 2px solid #1d2330;
  padding-bottom: 8px; margin-bottom: 10px; }
.shop { display: flex; gap: 12px; align-items: flex-start; min-width: 0; }
.logo { max-height: 56px; max-width: 160px; }
.shop-name { font-size: 18px; font-weight: bold; margin: 0; }
.shop-line { margin: 0; color: #3a4456; }
table.job th { min-width: 80px; }
.notes { margin: 4px 0 10px; }
.verdict { font-size: 20px; font-weight: bold; padding: 12px 18px; border-radius: 6px; white-space: pre-wrap; }
.verdict::before { display: inline-block; width: 1.4em; }
.verdict.pass { background: #e8f5e9; color: #0b3d12; border: 4px solid #1b5e20; }
.verdict.pass::before { content: "\2714"; }
.verdict.fail, .verdict.error { background: #8e1212; color: #fff; border: 4px double #fff; outline: 3px solid #8e1212; }
.verdict.fail::before { content: "\2716"; }
.verdict.error::before { content: "!"; }
.verdict.aborted { background: #fff3c4; color: #1d2330; border: 4px dashed #7a5a00; }
.verdict.aborted::before { content: "\25a0"; }
.simulated { margin-left: 12px; padding: 1px 8px; border: 2px solid currentColor; font-size: 14px; letter-spacing: 0.1em; }
#summary { border: 1px solid #c9d0da; border-top: none; padding: 8px 14px 10px; margin: 0 0 14px; }
#summary .plain { font-size: 16px; font-weight: bold; margin: 4px 0 6px; }
#summary table.fields th { font-weight: bold; color: #1d2330; white-space: nowrap; }
ul.warnings { list-style: none; padding: 0; margin: 8px 0 0; }
ul.warnings li { background: #fff3c4; color: #4d3800; border-left: 5px solid #7a5a00; padding: 3px 8px; margin: 3px 0; }
ul.warnings li::before { content: "\26a0\00a0"; font-weight: bold; }
ul.warnings li.demo { background: #e3e7ed; color: #1d2330; border-left-color: #1d2330; font-weight: bold; }
.failure, .bad { color: #a31515; }
.warn { color: #6b4e00; }
)";

// Headings and the field and grid tables.
const char* const tables = R"(
h2 { font-size: 15px; border-bottom: 2px solid #d5dae2; padding-bottom: 3px; margin: 16px 0 6px; break-after: avoid; }
h3 { font-size: 13px; margin: 12px 0 6px; color: #3a4456; break-after: avoid; }
table { border-collapse: collapse; }
thead { display: table-header-group; }
tr { break-inside: avoid; }
table.fields th { text-align: left; font-weight: normal; color: #4a5363; padding: 2px 18px 2px 0; vertical-align: top;
  white-space: nowrap; }
table.fields td { padding: 2px 0; white-space: pre-wrap; }
table.grid { width: 100%; }
table.grid th { text-align: left; background: #eef1f4; padding: 4px 8px; font-size: 12px; }
table.grid td { padding: 3px 8px; border-bottom: 1px solid #e3e7ed; }
table.grid tr.bad td { color: #a31515; font-weight: bold; }
table.grid th.num, td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.mono, .mono { font-family: "DejaVu Sans Mono", Consolas, monospace; }
)";

// Figures and what every chart shares.
const char* const charts = R"(
figure { margin: 8px 0; break-inside: avoid; }
figcaption, .note { font-size: 12px; color: #4a5363; }
svg { max-width: 100%; height: auto; display: block; }
svg text { font-size: 10px; fill: #3a4456; }
svg .bit-label, svg .lane-letter { text-anchor: middle; }
svg .lane-letter { font-weight: bold; font-size: 9px; fill: #1d2330; }
svg .bar-value { font-size: 8px; }
svg .tick-label { text-anchor: end; font-size: 9px; }
svg .grid { stroke: #e3e7ed; }
svg .axis, svg .tick { stroke: #8a94a6; }
svg .lane-band { fill: #f5f7fa; }
svg .axis-label.end { text-anchor: end; }
svg .axis-label { text-anchor: start; }
)";

// The per-bit keys and lists.
const char* const bit_lists = R"(
.key { display: inline-block; width: 12px; height: 12px; margin: 0 4px 0 10px; vertical-align: middle;
  border: 1px solid #1d2330; }
.key.stuck-1 { background: #b71c1c; }
.key.stuck-0 { background: repeating-linear-gradient(45deg, #0d47a1 0 2px, #bbdefb 2px 4px); }
.key.unstable { background: radial-gradient(circle, #e65100 35%, #ffe0b2 40%) 0 0 / 4px 4px; }
ul.bit-verdicts { columns: 2; column-gap: 24px; font-family: "DejaVu Sans Mono", Consolas, monospace; font-size: 12px;
  padding-left: 0; list-style: none; }
ul.bit-verdicts li { break-inside: avoid; }
ul.bit-verdicts .letter { display: inline-block; min-width: 2.2em; font-weight: bold; }
ul.bit-verdicts li.stuck-1 { color: #a31515; }
ul.bit-verdicts li.stuck-0 { color: #0d47a1; }
ul.bit-verdicts li.unstable { color: #8a3b00; }
.bit-summary { font-weight: bold; color: #a31515; }
details summary { color: #4a5363; }
ul.explained { font-size: 12px; color: #3a4456; margin: 4px 0; }
)";

// The telemetry chart's series and marks.
const char* const telemetry_chart = R"(
svg .plot { fill: #f7f9fb; stroke: #d5dae2; }
svg .series .line { fill: none; stroke-width: 1.6; }
svg .temperature .line { stroke: #b71c1c; }
svg .memory-clock .line { stroke: #0d47a1; stroke-dasharray: 6 2; }
svg .power .line { stroke: #4a148c; stroke-dasharray: 2 2; }
svg .fill-rate .line { stroke: #1b5e20; }
figcaption.warn { background: #fff3c4; color: #4d3800; border-left: 5px solid #7a5a00; padding: 3px 8px; }
svg .series-name { font-weight: bold; }
svg .series-range { font-size: 9px; text-anchor: end; font-weight: bold; }
svg .pass-boundary line { stroke: #8a94a6; stroke-dasharray: 3 3; }
svg .errors-began line { stroke: #a31515; stroke-width: 2; }
svg .errors-began text { fill: #a31515; font-weight: bold; }
)";

// Next steps, signatures, the footer and print.
const char* const closing = R"(
ol.steps li { margin: 2px 0; }
ol.steps li:first-child { font-weight: bold; }
.signatures { display: flex; gap: 40px; margin-top: 8px; }
.signature { flex: 1; }
.signature p { margin: 2px 0 8px; font-size: 12px; color: #3a4456; }
.sign-line { border-bottom: 1px solid #1d2330; height: 30px; }
.sign-line.short { width: 50%; }
.closing { break-inside: avoid; break-before: avoid; }
footer { margin-top: 24px; color: #3a4456; font-size: 12px; border-top: 1px solid #c9d0da; padding-top: 6px; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 11px; }
  .verdict, .key, svg, ul.warnings li { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  /* Paper cannot be unfolded: a folded list prints open, its summary as its title. */
  details::details-content { content-visibility: visible; display: block; }
  details > summary { list-style: none; font-weight: bold; }
  details > summary::-webkit-details-marker { display: none; }
  ul.bit-verdicts { columns: 1; font-size: 10px; }
  details table.grid td { padding: 1px 8px; }
}
)";

}  // namespace

const char* html_page_style()
{
    static const std::string style = std::string(page_and_header) + verdict_and_summary + tables + charts +
                                     bit_lists + telemetry_chart + closing;
    return style.c_str();
}
