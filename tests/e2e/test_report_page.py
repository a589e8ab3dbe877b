"""The printable page a test run writes beside its log, looked at the way a
customer does: in a real browser (headless Chromium), as a PDF, and through
a strict HTML5 parser. A picture of each page is kept under build/ for a
person to look at."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile

import pytest

from fake_drivers import FakeDrivers, fake_drivers  # noqa: F401 (fixture)
from programs import ROOT, SWITCHED_ON, WINDOWS_BUILD, Program

MIB = 1024 * 1024
GIB = 1024 * MIB
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
PICTURES = ROOT / "build" / "report-pages"

NVML = "driver_version = 550.54.14\ndevice = {name} | 00000000:01:00.0\ntemperature = 45\ndisplay_active = 0\n"


def card(name, fault):
    return (f"device = {name} | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\ndriver_version = 12040\n" + fault)


STUCK_BIT = f"stuck_bit = 20 1 {MIB} 4096\nstuck_bit = 3 0 {100 * MIB} 0\n"
DEAD_REGION = f"dead_region = {40 * MIB} {MIB} 5\n"

# Page, how it is made, and the headings that begin a page of the PDF, in order.
PAGES = {
    "demo": ("demo", ["--profile", "quick"], ["RESULT: PASS", "Memory health and hardware telemetry"]),
    "stuck bit": (STUCK_BIT, ["--profile", "quick"],
                  ["RESULT: FAIL", "Data-line analysis", "Memory health and hardware telemetry"]),
    "dead region": (DEAD_REGION, ["--profile", "quick"],
                    ["RESULT: FAIL", "Data-line analysis", "Memory health and hardware telemetry"]),
    "heat soak": ("demo", ["--profile", "heat-soak", "--minutes", "1"],
                  ["RESULT: PASS", "Memory health and hardware telemetry"]),
}
LANE_CLASS = {"stuck at 1": "stuck-1", "stuck at 0": "stuck-0", "unstable": "unstable"}


def run_page(tamsic, fake_drivers, source, args, name="NVIDIA GeForce RTX 3090"):  # noqa: F811
    """Runs one --run; returns the run, its JSON report and its page."""
    if source == "demo":
        run = tamsic.run("--run", "--demo", "--json", "report.json", *args, timeout=300)
    else:
        env = fake_drivers.environment(cuda=card(name, source), nvml=NVML.format(name=name))
        run = tamsic.run("--run", "--json", "report.json", *args, env=env, timeout=300)
    assert run.rc in (0, 1), run
    logs = tamsic.log_files()
    assert len(logs) == 1, run
    page = logs[0].with_suffix(".html")
    assert page.is_file(), run
    shown = re.search(r"^  Report \.+ (.*)$", run.out, re.M)
    assert shown and shown.group(1).endswith(page.name), run
    assert re.search(r"^  Log file \.+ .*\n  Report \.+ ", run.out, re.M), run
    report = json.loads((tamsic.exe_dir / "report.json").read_text(encoding="utf-8"))
    return run, report, page


def chromium(*args):
    """Runs headless Chromium with its own profile; never leaves it running."""
    with tempfile.TemporaryDirectory() as profile:
        command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   f"--user-data-dir={profile}", *args]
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


def pdf_pages(pdf):
    pages = int(re.search(r"^Pages:\s+(\d+)", subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True,
                                                                check=True).stdout, re.M).group(1))
    return [subprocess.run(["pdftotext", "-layout", "-f", str(n), "-l", str(n), str(pdf), "-"], capture_output=True,
                           text=True, check=True).stdout for n in range(1, pages + 1)]


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (scripts/test installs it)")
@pytest.mark.parametrize("tamsic,which", [("linux", name) for name in PAGES], indirect=["tamsic"])
def test_page_in_a_browser(tamsic, fake_drivers, which, tmp_path):  # noqa: F811
    source, args, page_heads = PAGES[which]
    run, report, page = run_page(tamsic, fake_drivers, source, args)
    strict_parse(page.read_text(encoding="utf-8"))

    dom = strict_parse(chromium("--dump-dom", page.as_uri()))
    verdict = dom.find(".//div[@id='verdict']")
    assert verdict.text.startswith(f"RESULT: {report['verdict']}")
    assert has_class(verdict, report["verdict"].lower())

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

    pdf = tmp_path / "page.pdf"
    chromium("--no-pdf-header-footer", f"--print-to-pdf={pdf}", page.as_uri())
    pages = pdf_pages(pdf)
    starts = [next(i for i, text in enumerate(pages) if text.strip().splitlines()[0].strip().startswith(head)
                   or (i == 0 and head in text)) for head in page_heads]
    assert starts == sorted(starts) and len(set(starts)) == len(starts), pages

    PICTURES.mkdir(parents=True, exist_ok=True)
    picture = PICTURES / (which.replace(" ", "-") + ".png")
    chromium(f"--screenshot={picture}", "--window-size=900,1600", "--hide-scrollbars", page.as_uri())
    assert picture.stat().st_size > 0


def comparable(html):
    """The page without what differs between two runs: paths, times, rates,
    and the health chart, whose points lie where the samples fell in time."""
    html = re.sub(r'<svg class="telemetry".*?</svg>', "CHART", html, flags=re.S)
    html = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", "TIME", html)
    html = re.sub(r"log file: [^<]*", "log file: PATH", html)
    html = re.sub(r"[\d.]+ (?:[KMGT]i)?B/s|--", "RATE", html)
    html = re.sub(r"\d+ m \d\d s|[\d.]+ s\b", "DURATION", html)
    return html.replace("\r\n", "\n")


@pytest.mark.parametrize("tamsic", ["linux"], indirect=True)
def test_page_beside_the_log_is_the_same_under_wine_and_shows_a_named_card_as_text(
        tamsic, fake_drivers, request, tmp_path):  # noqa: F811
    name = "<script>alert(1)</script>"
    pages = {}
    for program in [tamsic, windows_program(request, tmp_path / "windows")]:
        drivers = fake_drivers
        if program is not tamsic:
            drivers = FakeDrivers(program, program.exe_dir / "drivers")
            drivers.folder.mkdir()
        run, report, page = run_page(program, drivers, STUCK_BIT, ["--profile", "quick"], name=name)
        html = page.read_text(encoding="utf-8")
        document = strict_parse(html)
        assert not elements(document, "script")
        assert document.find(".//title").text.endswith(name)
        assert "&lt;script&gt;alert(1)&lt;/script&gt;" in html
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
