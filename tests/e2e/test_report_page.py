"""The printable page a test run writes beside its log, looked at the way a
customer does: in a real browser (headless Chromium, one process per page
for its DOM, its PDF and its picture), as a PDF and its greyscale print, and
through a strict HTML5 parser. A picture of each page is kept under
build/report-pages/ for a person to look at.

The browser cases run on the Linux build only: the page is the same text
under Wine, which the comparison test at the end shows without a browser."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass, field

import pexpect
import pytest

from fake_drivers import FakeDrivers, fake_drivers  # noqa: F401 (fixture)
from programs import LINUX_BUILD, ROOT, SWITCHED_ON, WINDOWS_BUILD, Program

MIB = 1024 * 1024
GIB = 1024 * MIB
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
PICTURES = ROOT / "build" / "report-pages"

NVML = ("driver_version = 550.54.14\ndevice = {name} | 00000000:01:00.0\ntemperature = 45\ndisplay_active = 0\n"
        "uuid = GPU-12345678-9abc-def0-1234-56789abcdef0\nserial = 1324521012345\nvbios = 94.02.42.00.A9\n"
        "part_number = 900-1G133-2530-000\nmemory_clock = 9751, 9751, 9751, 9001\n")
LONG_NAME = "NVIDIA GeForce RTX 3090 <b>Founders</b> & \"Edition\" " + "with a very long board name " * 4 + "x" * 20


def card(name, free=180 * MIB):
    return f"device = {name} | 0000:01:00.0 | {24 * GIB} | {free}\ndriver_version = 12040\n"


# The card warms by 5 °C a second from 40 °C and one data line turns flaky
# at 70 °C (as in test_telemetry.py); each fill takes about a second.
RAMP = "temperature_ramp = 40 5\n"
# 512 MiB free, the last 256 MiB of the buffer past the card's VRAM (as in
# test_vram_residency.py).
SPILLED = (f"vram_size = {483180544 - 256 * MIB}\ndevice_bandwidth = {64 * GIB}\nlink_rate = {4 * GIB}\n")


@dataclass
class Case:
    cuda: str = ""               # fault settings of the fake card; "demo": the simulated bench
    nvml: str = ""               # readings beyond NVML above
    args: tuple = ("--profile", "quick")
    verdict: str = "PASS"
    most_pages: int = 2          # US Letter (and A4)
    name: str = "NVIDIA GeForce RTX 3090"
    free: int = 180 * MIB
    interrupt: bool = False      # Ctrl+C once the sweep reads back
    summary: list = field(default_factory=list)  # words of the summary block
    a4: bool = False             # printed on A4 too, within the same bound
    layout: bool = False         # the charts' labels measured in the browser's layout


CASES = {
    "pass": Case(summary=["No fault was found", "No repair of the video memory is needed"]),
    "stuck bit": Case(cuda=f"stuck_bit = 20 1 {MIB} 4096\nstuck_bit = 3 0 {100 * MIB} 0\n", verdict="FAIL",
                      most_pages=4, summary=["Data bit 20 stuck at 1", "defect on fixed data lines"], a4=True),
    "dead region": Case(cuda=f"dead_region = {40 * MIB} {MIB} 5\n", verdict="FAIL", most_pages=5,
                        # its folded lists print unfolded
                        summary=["Dead memory at bytes 0x2800000-0x28FFFFF of the test buffer", "holds no data"]),
    "flaky bit in a soak": Case(
        cuda=f"{RAMP}flaky_from = 70\nflaky_bit = 9 0.001 {MIB} {MIB}\ndevice_bandwidth = {160 * MIB}\n"
             "fail = cuEventCreate 801 every\n",
        nvml=RAMP, args=("--profile", "heat-soak", "--minutes", "1"), verdict="FAIL", most_pages=4, layout=True,
        summary=["Data bit 9 unstable, only once the card had run a while", "heat-related"]),
    "rising ECC": Case(nvml="ecc_corrected = 0\necc_uncorrected = 0, 0, 0, 2\n", verdict="FAIL",
                       summary=["could not hide", "uncorrected ECC errors (driver session) rose from 0 to 2"]),
    "corrected ECC rising": Case(nvml="ecc_corrected = 4, 4, 4, 9\necc_uncorrected = 0\n",
                                 summary=["Corrected ECC errors (driver session) rose from 4 to 9",
                                          "Keep an eye on the card"]),
    "host-backed memory": Case(cuda=SPILLED, free=512 * MIB,
                               summary=["Not VRAM: 256.", "MiB of the buffer was served from system memory", "Test again with all of the buffer"]),
    "aborted": Case(cuda=f"device_bandwidth = {160 * MIB}\nfail = cuEventCreate 801 every\n",
                    args=("--profile", "heat-soak", "--minutes", "2"),
                    verdict="ABORTED", interrupt=True,
                    summary=["stopped before it finished (Ctrl+C)", "Heat soak cut short", "of the planned 2 min"]),
    "demo": Case(cuda="demo", summary=["SIMULATED", "This was a demonstration"]),
    "very long name": Case(name=LONG_NAME, summary=["No fault was found"]),
}

SHOP_LOGO = ('<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40"><rect width="60" height="40" '
             'fill="#1d2330"/><text x="8" y="26" fill="#fff" font-size="16">B&amp;B</text></svg>')
SHOP_FILE = ("# the bench's own lines\nshop = Bench <&> Board Repairs\naddress = 12 High Street, Springfield\n"
             "contact = +1 555 0100\nlogo = logo.svg\ntechnician = Alex\n")
JOB = {"--ticket": "T-4711", "--customer": "Jane <i>Doe</i>", "--technician": "Sam",
       "--notes": "No picture after 10 minutes; fan <loud>"}
EXPECTED_JOB = {"shop": "Bench <&> Board Repairs", "address": "12 High Street, Springfield",
                "contact": "+1 555 0100", "ticket": "T-4711", "customer": "Jane <i>Doe</i>",
                "technician": "Sam", "notes": "No picture after 10 minutes; fan <loud>", "logo": True}
LANE_CLASS = {"stuck at 1": "stuck-1", "stuck at 0": "stuck-0", "unstable": "unstable"}


def write_shop_file(program):
    (program.exe_dir / "tamsic-shop.conf").write_text(SHOP_FILE, encoding="utf-8")
    (program.exe_dir / "logo.svg").write_text(SHOP_LOGO, encoding="utf-8")


def job_options():
    return [part for option, value in JOB.items() for part in (option, value)]


def run_case(tamsic, fake_drivers, case):  # noqa: F811
    """Runs one --run with the shop file and the job's options; returns the
    run's console text, its JSON report and its page."""
    write_shop_file(tamsic)
    args = ["--run", "--json", "report.json", *job_options(), *case.args]
    env = {"XDG_CONFIG_HOME": str(tamsic.exe_dir / "no-config")}
    if case.cuda == "demo":
        args.append("--demo")
    else:
        env.update(fake_drivers.environment(cuda=card(case.name, case.free) + case.cuda,
                                            nvml=NVML.format(name=case.name) + case.nvml))
    if case.interrupt:
        child = tamsic.spawn(*args, env=env, timeout=120)
        child.expect(r"verify \[")
        child.sendintr()
        child.expect(pexpect.EOF)
        child.close()
        out = child.before.replace("\r\n", "\n")
    else:
        run = tamsic.run(*args, env=env, timeout=300)
        assert run.rc in (0, 1), run
        out = run.out
    logs = tamsic.log_files()
    assert len(logs) == 1, out
    page = logs[0].with_suffix(".html")
    assert page.is_file(), out
    report = json.loads((tamsic.exe_dir / "report.json").read_text(encoding="utf-8"))
    return out, report, page


def chromium(page, pdf, picture):
    """One headless Chromium for the page's DOM, its PDF and a picture of
    it; never left running."""
    with tempfile.TemporaryDirectory() as profile:
        command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   f"--user-data-dir={profile}", "--dump-dom", "--no-pdf-header-footer", f"--print-to-pdf={pdf}",
                   f"--screenshot={picture}", "--window-size=900,1600", "--hide-scrollbars", page.as_uri()]
        browser = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = browser.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.communicate()
            pytest.fail(f"chromium did not finish: {command}")
        assert browser.returncode == 0, err.decode("utf-8", "replace")
        return out.decode("utf-8")


def strict_parse(html):
    html5lib = pytest.importorskip("html5lib")
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    return parser.parse(html)


def elements(tree, tag):
    """Elements by local name: SVG's live in their own namespace."""
    return [e for e in tree.iter() if isinstance(e.tag, str) and e.tag.rsplit("}", 1)[-1] == tag]


def has_class(element, name):
    return name in (element.get("class") or "").split()


def text_of(element):
    return re.sub(r"\s+", " ", "".join(element.itertext()))


def page_words(text):
    """The console's ASCII as the page writes it (see src/report/page_words.h)."""
    text = text.replace("  ->  ", " → ").replace(" -> ", " → ").replace("  --  ", " — ").replace(" -- ", " — ")
    text = text.replace(" - ", " – ")
    return re.sub(r"(\d) C\b", "\\1 °C", text)


def report_fields(out):
    """The text report's "Label ..... value" fields, from its heading to the
    lines that name the log and the page."""
    report = out[out.index(" Diagnostic run"):out.index("  Log file ")]
    return re.findall(r"^  (\S.*?) \.+ (.*)$", report, re.M)


def pdf_pages(pdf):
    pages = int(re.search(r"^Pages:\s+(\d+)", subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True,
                                                                check=True).stdout, re.M).group(1))
    return [subprocess.run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), str(pdf), "-"], capture_output=True,
                           text=True, check=True).stdout for n in range(1, pages + 1)]


def grey_banner(pdf, keep, dpi=50):
    """How light the verdict banner prints in greyscale, 0 black to 255
    white: the mean of the band around the word RESULT: on page 1. The
    greyscale page is kept at `keep` (PGM) for a person to look at."""
    boxes = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(pdf), "-"], capture_output=True,
                           text=True, check=True).stdout
    word = re.search(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">RESULT:</word>', boxes)
    grey = subprocess.run(["pdftoppm", "-gray", "-r", str(dpi), "-f", "1", "-l", "1", str(pdf)],
                          capture_output=True, check=True).stdout
    keep.write_bytes(grey)
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", grey)
    width, pixels = int(header.group(1)), grey[header.end():]
    scale = dpi / 72
    x0, y0, x1, y1 = (float(word.group(i)) * scale for i in range(1, 5))
    values = [pixels[y * width + x] for y in range(int(y0) - 3, int(y1) + 3) for x in range(int(x0), int(x1))]
    return sum(values) / len(values)


def check_dom(dom, report, out, case):
    verdict = dom.find(".//div[@id='verdict']")
    assert verdict.text.startswith(f"RESULT: {report['verdict']}")
    assert has_class(verdict, report["verdict"].lower())
    assert not elements(dom, "script")
    text = text_of(dom.find(".//body"))
    summary = text_of(dom.find(".//section[@id='summary']"))
    for words in case.summary:
        assert words in summary, summary
    assert "Recommended action" in summary
    # Everything the console's report and the JSON tell, the page tells.
    for label, value in report_fields(out):
        assert label in text and re.sub(r"\s+", " ", page_words(value)) in text, (label, value)
    for key, value in report["device"]["identity"].items():
        assert value in text, key
    assert report["device"]["name"] in text_of(dom.find(".//section[@id='identity']"))
    for fault in report["hardware_faults"]:
        assert page_words(fault["text"]) in text
    after = report["telemetry"]["after"]["memory_clock_mhz"]
    if after is not None and report["verdict"] != "ABORTED":
        assert f"→ {after} MHz" in text
    assert report["job"] == EXPECTED_JOB
    header = text_of(dom.find(".//div[@id='shop']"))
    for key in ("shop", "address", "contact", "ticket", "customer", "technician"):
        assert EXPECTED_JOB[key] in header, key
    assert EXPECTED_JOB["notes"] in text
    assert dom.find(".//img[@class='logo']").get("src").startswith("data:image/svg+xml;base64,")

    if report["errors"] > 0:
        lanes = [g for g in elements(dom, "g") if has_class(g, "lane")]
        assert [int(g.get("data-bit")) for g in lanes] == list(range(32))
        expected = {b["bit"]: b for b in report["bits"]}
        for lane in lanes:
            bit = expected.get(int(lane.get("data-bit")))
            assert int(lane.get("data-read-as-1")) == (bit["read_as_1"] if bit else 0)
            assert int(lane.get("data-read-as-0")) == (bit["read_as_0"] if bit else 0)
            assert has_class(lane, LANE_CLASS[bit["class"]] if bit else "clean")
        cells = [r for r in elements(dom, "rect") if has_class(r, "cell")]
        assert [int(c.get("data-count")) for c in cells] == report["error_map"]
    else:
        assert dom.find(".//section[@id='data-lines']") is None


# Whatever the page holds, its PDF stays small enough to mail: a few
# hundred KiB (a dead region's 64 patterned bars once made 4 MB).
MOST_PDF_BYTES = 400 * 1024


def check_pdf(pdf, report, case, grey, dom=None):
    pages = pdf_pages(pdf)
    assert len(pages) <= case.most_pages, len(pages)
    assert pdf.stat().st_size <= MOST_PDF_BYTES, pdf.stat().st_size
    printed = re.sub(r"\s+", " ", "\n".join(pages))
    # Paper cannot be unfolded: what a folded list holds is printed.
    for details in elements(dom, "details") if dom is not None else []:
        items = [e for e in details.iter() if isinstance(e.tag, str) and e.tag.rsplit("}", 1)[-1] in ("li", "td")]
        assert text_of(items[-1]).strip() in printed and text_of(items[0]).strip() in printed, text_of(details)
    # The signatures stay with what comes before them.
    last = [line for line in pages[-1].splitlines()[1:] if line.strip()]
    assert not last[0].strip().startswith("Signatures"), pages[-1]
    for number, text in enumerate(pages, 1):
        assert f"Page {number} of {len(pages)}" in text, (number, text)
        assert f"{report['verdict']}" in text.splitlines()[0] and "Ticket T-4711" in text.splitlines()[0], text
    first = re.sub(r"\s+", " ", pages[0])
    for words in ("Bench <&> Board Repairs", "T-4711", "Recommended action", f"RESULT: {report['verdict']}"):
        assert words in first, (words, first)
    last = pages[-1]
    assert "signature" in last and "Date" in last
    # In greyscale the verdicts still differ: a dark FAIL banner, a light
    # PASS one, each with its own word and icon.
    light = grey_banner(pdf, grey)
    assert (light < 110) if report["verdict"] == "FAIL" else (light > 170), light
    assert ("✖" if report["verdict"] == "FAIL" else "✔" if report["verdict"] == "PASS" else "■") in first
    classes = {b["class"] for b in report["bits"]}
    for kind, letter in (("stuck at 1", "S1"), ("stuck at 0", "S0"), ("unstable", "U")):
        if kind in classes:
            assert re.search(rf"\b{letter}\b", "\n".join(pages)), letter
    return pages


# The browser looks at the pages of the Linux build; against another build
# (the sanitizers') the pages are still made, parsed and checked, unprinted.
IN_A_BROWSER = CHROMIUM is not None and LINUX_BUILD == ROOT / "build" / "linux"


# Measures every text of the page's charts in Chromium's layout: each must
# lie inside its chart, and no two of a chart may overlap.
LAYOUT_CHECK = """<script>
const problems = [];
for (const svg of document.querySelectorAll("svg")) {
  const frame = svg.getBoundingClientRect();
  const boxes = [...svg.querySelectorAll("text")].map(t => [t, t.getBoundingClientRect()]);
  for (const [t, b] of boxes)
    if (b.left < frame.left - 0.5 || b.right > frame.right + 0.5 || b.top < frame.top - 0.5 || b.bottom > frame.bottom + 0.5)
      problems.push(svg.getAttribute("class") + ": clipped: " + t.textContent);
  for (let i = 0; i < boxes.length; ++i)
    for (let j = i + 1; j < boxes.length; ++j) {
      const [a, p] = boxes[i], [c, q] = boxes[j];
      if (p.left < q.right - 0.5 && q.left < p.right - 0.5 && p.top < q.bottom - 0.5 && q.top < p.bottom - 0.5)
        problems.push(svg.getAttribute("class") + ": overlap: " + a.textContent + " / " + c.textContent);
    }
}
const out = document.createElement("pre");
out.id = "layout-problems";
out.textContent = JSON.stringify(problems);
document.body.appendChild(out);
</script>"""


def chart_labels_out_of_place(page, tmp_path):
    checked = tmp_path / "layout.html"
    checked.write_text(page.read_text(encoding="utf-8").replace("</body>", LAYOUT_CHECK + "</body>", 1),
                       encoding="utf-8")
    dom = chromium(checked, tmp_path / "layout.pdf", tmp_path / "layout.png")
    found = re.search(r'<pre id="layout-problems">(.*?)</pre>', dom, re.S)
    assert found, dom[-2000:]
    return json.loads(found.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">"))


@pytest.mark.parametrize("tamsic,which", [("linux", name) for name in CASES], indirect=["tamsic"])
def test_page_in_a_browser(tamsic, fake_drivers, which, tmp_path):  # noqa: F811
    case = CASES[which]
    out, report, page = run_case(tamsic, fake_drivers, case)
    assert report["verdict"] == case.verdict, out
    dom = strict_parse(page.read_text(encoding="utf-8"))
    # The job goes to the log too, each field on its own line.
    log = tamsic.log()
    for label, value in (("Shop", "Bench <&> Board Repairs"), ("Ticket", "T-4711"), ("Customer", "Jane <i>Doe</i>")):
        assert re.search(rf"^  {label} \.+ {re.escape(value)}$", log, re.M), label
    if not IN_A_BROWSER:
        check_dom(dom, report, out, case)
        return
    PICTURES.mkdir(parents=True, exist_ok=True)
    picture = PICTURES / (which.replace(" ", "-") + ".png")
    pdf = tmp_path / "page.pdf"
    dom = strict_parse(chromium(page, pdf, picture))
    shutil.copy2(pdf, PICTURES / (which.replace(" ", "-") + ".pdf"))
    check_dom(dom, report, out, case)
    check_pdf(pdf, report, case, picture.with_name(picture.stem + "-grey.pgm"), dom)
    if case.layout:
        assert chart_labels_out_of_place(page, tmp_path) == []
    assert picture.stat().st_size > 0
    if case.a4:
        # The page sets no paper size: the printer's is used. A4 is told here
        # as a print dialog would, with the size added to the page's rules.
        a4 = tmp_path / "a4.html"
        a4.write_text(page.read_text(encoding="utf-8").replace("</style>", "@page { size: A4; }</style>", 1),
                      encoding="utf-8")
        chromium(a4, tmp_path / "a4.pdf", tmp_path / "a4.png")
        size = subprocess.run(["pdfinfo", str(tmp_path / "a4.pdf")], capture_output=True, text=True).stdout
        assert "(A4)" in size, size
        check_pdf(tmp_path / "a4.pdf", report, case, tmp_path / "a4-grey.pgm")


def test_wizard_takes_the_job_from_its_command_line_and_the_shop_file(tamsic):
    """The wizard asks nothing new: the job comes from its options over the
    shop file, into the page, the JSON report and the log."""
    write_shop_file(tamsic)
    run = tamsic.run("--demo", "--json", "w.json", "--ticket", "W-1", "--technician", "Kim", input=b"\n\n1\ny\n\n",
                     env={"XDG_CONFIG_HOME": str(tamsic.exe_dir / "no-config")}, timeout=300)
    job = json.loads((tamsic.exe_dir / "w.json").read_text(encoding="utf-8"))["job"]
    assert job == dict(EXPECTED_JOB, ticket="W-1", technician="Kim", customer=None, notes=None), run
    assert re.search(r"^  Technician \.+ Kim$", run.log, re.M), run
    html = next((tamsic.exe_dir / "logs").glob("*.html")).read_text(encoding="utf-8")
    assert "Bench &lt;&amp;&gt; Board Repairs" in html and "W-1" in html


@pytest.mark.parametrize("shop_file,logo,message", [
    (None, None, "the shop file {folder}tamsic-shop.conf cannot be read: "),
    ("shop = A\ncolour = red\n", None, "the shop file {folder}tamsic-shop.conf, line 2: 'colour' is not a shop "
                                       "setting (shop, address, contact, technician, logo)"),
    ("shop = A\nlogo = logo.gif\n", b"GIF89a", "the logo {folder}logo.gif is not a PNG or SVG image"),
    ("shop = A\nlogo = big.png\n", b"\x89PNG\r\n\x1a\n" + bytes(300 * 1024), "the logo {folder}big.png cannot be "
                                                                           "used: it is larger than 256 KiB"),
], ids=["missing", "unknown key", "not an image", "too large"])
def test_a_shop_file_that_cannot_be_used_is_one_line_and_the_run_goes_on(tamsic, shop_file, logo, message):
    folder = tamsic.exe_dir / "shop"
    folder.mkdir()
    if shop_file is not None:
        (folder / "tamsic-shop.conf").write_text(shop_file, encoding="utf-8")
    if logo is not None:
        (folder / ("logo.gif" if logo.startswith(b"GIF") else "big.png")).write_bytes(logo)
    named = str(folder / "tamsic-shop.conf")
    if tamsic.platform == "windows":
        from fake_drivers import windows_path
        named = windows_path(folder / "tamsic-shop.conf")
    shown_folder = named[:-len("tamsic-shop.conf")]
    run = tamsic.run("--run", "--demo", "--profile", "quick", "--json", "r.json", "--shop-file", named,
                     "--ticket", "T-9")
    assert run.rc == 0, run
    lines = [line for line in run.out.splitlines() if line.startswith("  Shop file: ")]
    assert len(lines) == 1 and lines[0].startswith("  Shop file: " + message.format(folder=shown_folder)), run
    job = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))["job"]
    assert job["ticket"] == "T-9" and job["shop"] == (None if shop_file is None else "A")


def comparable(html):
    """The page without what differs between two runs: paths, times, rates,
    and the health chart, whose points lie where the samples fell in time."""
    html = re.sub(r'<svg class="telemetry".*?</svg>', "CHART", html, flags=re.S)
    html = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", "TIME", html)
    html = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d \(UTC[+-]\d\d:\d\d\)", "TIME", html)
    html = re.sub(r"log file: [^<]*", "log file: PATH", html)
    html = re.sub(r"[\d.]+ (?:[KMGT]i)?B/s|--", "RATE", html)
    html = re.sub(r"\d+ m \d\d s|[\d.]+ s\b", "DURATION", html)
    return html.replace("\r\n", "\n")


@pytest.mark.parametrize("tamsic", ["linux"], indirect=True)
def test_page_beside_the_log_is_the_same_under_wine_and_shows_a_named_card_as_text(
        tamsic, fake_drivers, request, tmp_path):  # noqa: F811
    name = "<script>alert(1)</script>"
    pages = {}
    case = Case(cuda=CASES["stuck bit"].cuda, verdict="FAIL", name=name)
    for program in [tamsic, windows_program(request, tmp_path / "windows")]:
        drivers = fake_drivers
        if program is not tamsic:
            drivers = FakeDrivers(program, program.exe_dir / "drivers")
            drivers.folder.mkdir()
        out, report, page = run_case(program, drivers, case)
        html = page.read_text(encoding="utf-8")
        document = strict_parse(html)
        assert not elements(document, "script")
        assert document.find(".//title").text.endswith(name)
        assert "&lt;script&gt;alert(1)&lt;/script&gt;" in html
        assert report["job"] == EXPECTED_JOB
        pages[program.platform] = comparable(html)
        if program is not tamsic:
            drivers.remove()
    assert pages["windows"] == pages["linux"]


def windows_program(request, folder):
    if "windows" not in SWITCHED_ON or shutil.which("wine") is None or not (WINDOWS_BUILD / "tamsic.exe").exists():
        pytest.skip("the Windows build under Wine is not available")
    request.getfixturevalue("wine_prefix")
    folder.mkdir()
    shutil.copy2(WINDOWS_BUILD / "tamsic.exe", folder / "tamsic.exe")
    return Program("windows", folder)


@pytest.mark.parametrize("tamsic", ["linux"], indirect=True)
def test_html_option_chooses_the_place_and_a_second_run_keeps_the_first_page(tamsic):
    chosen = tamsic.exe_dir / "chosen page.html"
    run = tamsic.run("--run", "--demo", "--profile", "quick", "--html", str(chosen))
    assert run.rc == 0, run
    assert chosen.is_file() and not list((tamsic.exe_dir / "logs").glob("*.html"))
    assert f"  Report ................. {chosen}\n" in run.out

    # Two runs in one wizard session share a log; each keeps its own page.
    session = tamsic.run("--demo", input=b"\n\n1\ny\n\n1\n\n", timeout=300)
    pages = sorted(p.name for p in (tamsic.exe_dir / "logs").glob("*.html"))
    log = tamsic.log_files()[-1]
    assert pages == [log.stem + ".html", log.stem + "_2.html"], session
