#include "report/html_page_style.h"

const char* html_page_style()
{
    return R"(
@page { size: A4; margin: 14mm 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Segoe UI", Arial, sans-serif; color: #1d2330; margin: 24px auto; max-width: 860px;
  font-size: 13px; line-height: 1.45; padding: 0 16px; }
.product { color: #5b6575; font-size: 12px; letter-spacing: 0.06em; text-transform: uppercase; margin: 0 0 8px; }
.verdict { font-size: 20px; font-weight: bold; padding: 14px 18px; border-radius: 6px; color: #fff; white-space: pre-wrap; }
.verdict.pass { background: #2e7d32; }
.verdict.fail, .verdict.error { background: #c62828; }
.verdict.aborted { background: #f9a825; color: #1d2330; }
.failure, .bad { color: #b71c1c; }
.warn { color: #8d6e00; }
h2 { font-size: 15px; border-bottom: 2px solid #d5dae2; padding-bottom: 3px; margin: 22px 0 8px; }
h3 { font-size: 13px; margin: 14px 0 6px; color: #3a4456; }
table { border-collapse: collapse; }
table.fields th { text-align: left; font-weight: normal; color: #5b6575; padding: 2px 18px 2px 0; vertical-align: top; }
table.fields td { padding: 2px 0; white-space: pre-wrap; }
table.grid { width: 100%; }
table.grid th { text-align: left; background: #eef1f4; padding: 4px 8px; font-size: 12px; }
table.grid td { padding: 3px 8px; border-bottom: 1px solid #e3e7ed; }
table.grid tr.bad td { color: #b71c1c; font-weight: bold; }
table.grid th.num, td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.mono, .mono { font-family: "DejaVu Sans Mono", Consolas, monospace; }
figure { margin: 8px 0; }
figcaption { font-size: 11px; color: #5b6575; }
svg { max-width: 100%; height: auto; display: block; }
svg text { font-size: 10px; fill: #3a4456; }
svg .bit-label { text-anchor: middle; }
svg .axis, svg .tick { stroke: #8a94a6; }
svg .lane-band { fill: #f5f7fa; }
svg .axis-label.end { text-anchor: end; }
svg .axis-label { text-anchor: start; }
.lane.stuck-1 .bar, .key.stuck-1 { fill: #c62828; background: #c62828; }
.lane.stuck-0 .bar, .key.stuck-0 { fill: #1565c0; background: #1565c0; }
.lane.unstable .bar, .key.unstable { fill: #ef6c00; background: #ef6c00; }
.lane .bar.read-as-0 { opacity: 0.75; }
.key { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 10px; vertical-align: middle; }
ul.bit-verdicts { columns: 2; column-gap: 24px; font-family: "DejaVu Sans Mono", Consolas, monospace; font-size: 12px; padding-left: 18px; }
ul.bit-verdicts li.stuck-1 { color: #c62828; }
ul.bit-verdicts li.stuck-0 { color: #1565c0; }
ul.bit-verdicts li.unstable { color: #ef6c00; }
svg .plot { fill: #f7f9fb; stroke: #d5dae2; }
svg .series .line { fill: none; stroke-width: 1.6; }
svg .temperature .line { stroke: #c62828; }
svg .memory-clock .line { stroke: #1565c0; }
svg .power .line { stroke: #6a1b9a; }
svg .series-name { font-weight: bold; }
svg .pass-boundary line { stroke: #8a94a6; stroke-dasharray: 3 3; }
svg .errors-began line { stroke: #b71c1c; stroke-width: 2; }
svg .errors-began text { fill: #b71c1c; font-weight: bold; }
.note { color: #5b6575; font-size: 12px; }
footer { margin-top: 28px; color: #8a94a6; font-size: 11px; border-top: 1px solid #e3e7ed; padding-top: 6px; word-break: break-all; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 11px; }
  section.new-page { break-before: page; }
  section, figure, table, .verdict { break-inside: avoid; }
  .verdict, .key, svg { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";
}
