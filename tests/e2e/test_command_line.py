"""The entry point: usage, version, log file and its header, colours."""
import re

import json
import pathlib

import jsonschema
import pexpect
import pytest

from programs import per_platform

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

HEADER = re.compile(r"^Orvalen v1\.0\.1 - Dravenholt - Made with love \u2665 - started "
                    r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}( \(demo mode\))?$")

VERSION = "Orvalen 1.0.1\nDeveloped by Dravenholt - Made with love \u2665\n"


def usage(program):
    rows = [("", "Start the interactive wizard (recommended, no arguments needed)"),
            ("--demo", "Walk through the wizard against simulated memory (no GPU needed)"),
            ("--selftest", "Run the built-in engine self-test (works without a GPU)"),
            ("--run OPTIONS", "Test one GPU without any question (for scripts, see below)"),
            ("--list", "List the GPUs as the wizard sees them"),
            ("--version", "Print the version"),
            ("--help", "Print this help")]
    return ("Orvalen v1.0.1 - Stage 1 VRAM diagnostic for a secondary NVIDIA GPU\n"
            "Developed by Dravenholt - Made with love \u2665\n"
            "\n"
            "Usage:\n"
            + "".join(f"  {program} {option:<14}{text}\n" for option, text in rows) +
            "\n"
            "The tool is intentionally interactive: it explains each step, recommends a safe\n"
            "configuration and only starts the test after an explicit confirmation.\n"
            "\n"
            "Options of --run (starting it is the confirmation; the checklist is not asked):\n"
            "  --gpu <index|bus id>   the GPU to test (default: the recommended one)\n"
            "  --gpu all|<list>       test at once every GPU without a display, or 0,2,...\n"
            "  --profile <name>       quick, standard (default), thorough or heat-soak\n"
            "  --size <80|90|95>      percent of the free VRAM to test (default 90)\n"
            "  --minutes <1-720>      heat-soak duration (default 10)\n"
            "  --allow-display        also test a GPU that drives a display, or may\n"
            "  --json <file|->        write the JSON report there; - is standard output\n"
            "  --verify <how>         gpu, host or auto (default): where passes are verified\n"
            "  --keep-going           run the whole plan on a failing card, not only the failing sweep\n"
            "  --log-dir <folder>     keep the run log, and the page beside it, in this folder\n"
            "  --keep-logs <days>     first remove this program's logs and pages older than that\n"
            "  --html <file>          write the printable page there (default: beside the log)\n"
            "  --no-page              write no printable page\n"
            "  --prom <file>          write Prometheus metrics there (node_exporter textfile)\n"
            "  --api <which>          cuda, vulkan or auto (default: CUDA for NVIDIA, Vulkan for others)\n"
            "  --allow-software       also list a software Vulkan device (lavapipe); never recommended\n"
            "  --demo                 run on the simulated bench\n"
            "Options of --list (sizes in bytes; with data on standard output the table goes to stderr):\n"
            "  --json [file|-]        the GPUs as JSON (standard output when no file is named)\n"
            "  --csv                  the GPUs as CSV on standard output\n"
            "  --api <which>          as with --run\n"
            "  --allow-software       as with --run\n"
            "  --demo                 list the simulated bench\n"
            "The job, on the page, in the JSON report and the log (--run and the wizard; over the shop file):\n"
            "  --shop <name>          the repair shop's name\n"
            "  --ticket <id>          the shop's ticket or job number\n"
            "  --customer <name>      whose card it is\n"
            "  --technician <name>    who tests it\n"
            "  --notes <text>         a line of notes\n"
            "  --shop-file <file>     the shop file (default: tamsic-shop.conf beside the program,\n"
            "                         else in the user's settings folder)\n"
            "The wizard takes --demo, --json <file>, --html <file>, --log-dir <folder>, --keep-logs <days>,\n"
            "--allow-software and the job's options.\n"
            "Values go as --size 90 or --size=90.\n"
            "Exit status of --run: 0 PASS, 1 FAIL, 2 nothing tested (its RESULT line says why),\n"
            "3 ERROR, 4 ABORTED, 128 + the signal when SIGTERM or SIGHUP stopped it.\n"
            "Any mode: 2 when the command line is refused (one line on standard error).\n")


def test_usage_lines_up_as_the_windows_text_does():
    assert usage("tamsic.exe").splitlines()[4] == (
        "  tamsic.exe               Start the interactive wizard (recommended, no arguments needed)")


@pytest.mark.parametrize("args,expected,demo", [
    (["--help"], "usage", False),
    (["-H"], "usage", False),
    (["/?"], "usage", False),
    (["--demo", "--help"], "usage", True),
    (["--help", "--demo"], "usage", True),
    (["--Version"], "version", False),
    (["-V"], "version", False),
])
def test_text_actions_print_and_log(tamsic, args, expected, demo):
    result = tamsic.run(*args)
    program = "tamsic.exe" if tamsic.platform == "windows" else "tamsic"
    text = usage(program) if expected == "usage" else VERSION
    assert result.rc == 0
    assert result.out == text
    assert result.err == ""
    header, rest = result.log.split("\n", 1)
    assert HEADER.match(header), header
    assert header.endswith(" (demo mode)") == demo
    assert rest == text
    assert len(tamsic.log_files()) == 1


def test_redirected_output_is_plain(tamsic):
    result = tamsic.run("--help")
    assert b"\x1b[" not in result.raw
    assert (b"\r\n" in result.raw) == (tamsic.platform == "windows")
    assert b"\x1b[" not in tamsic.log_files()[0].read_bytes()


def test_terminal_lines_carry_colours_and_the_title(linux_tamsic):
    child = linux_tamsic.spawn("--help")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert "\x1b]0;Orvalen  -  VRAM Diagnostic  -  Dravenholt\x07" in child.before
    assert "\x1b[97mOrvalen v1.0.1 - Stage 1 VRAM" in child.before
    assert "\x1b[90mDeveloped by Dravenholt" in child.before
    assert "\x1b" not in linux_tamsic.log()



# A typing error must not start the wizard, test nothing and report
# success: every refused line exits 2 before anything is touched.
REFUSED = [
    # typing errors in every mode
    (["--lsit"], "'--lsit' is not an option"),
    (["-run", "--profile", "quick"], "'-run' is not an option"),
    (["--demo", "--colour"], "'--colour' is not an option"),
    (["--run", "--profiel", "quick"], "'--profiel' is not an option"),
    (["--list", "--jsn"], "'--jsn' is not an option"),
    (["--selftest", "--verbose"], "'--verbose' is not an option"),
    (["--help", "x"], "'x' is not an option"),
    # options outside their mode, = forms
    (["--gpu=1"], "'--gpu=1' needs --run"),
    (["--list", "--size=90"], "'--size=90' is not an option of --list"),
    (["--run", "--size=85"], "--size takes 80, 90 or 95, not '85'"),
    (["--run", "--demo=1"], "--demo takes no value"),
    (["--run", "--minutes=30"], "--minutes needs --profile heat-soak"),
    # two modes
    (["--run", "--selftest"], "--run and --selftest cannot go together"),
    (["--list", "--run", "--demo"], "--list and --run cannot go together"),
    (["--run", "--demo", "-h"], "--run and --help cannot go together"),
    # an option name is never a value
    (["--run", "--demo", "--json", "--allow-display"], "--json needs a file name"),
    (["--json", "--demo"], "--json needs a file name"),
    # outputs that would write nothing, or over each other
    (["--run", "--demo", "--prom="], "--prom needs a file name"),
    (["--run", "--demo", "--prom", ""], "--prom needs a file name"),
    (["--demo", "--html="], "--html needs a file name"),
    (["--demo", "--log-dir", ""], "--log-dir needs a folder"),
    (["--demo", "--keep-logs", "0"], "--keep-logs takes a number of days from 1 to 3650, not '0'"),
    (["--demo", "--no-page"], "'--no-page' needs --run"),
    (["--run", "--demo", "--no-page", "--html", "p.html"], "--html and --no-page cannot go together"),
    (["--demo", "--json", "r.json", "--html", "./r.json"], "--json and --html cannot both write to './r.json'"),
]


@pytest.mark.parametrize("tamsic,args,message", per_platform(
    REFUSED, windows=lambda row: row[0][0] in ("--lsit", "--run"), ids=lambda row: " ".join(row[0])),
    indirect=["tamsic"])
def test_a_refused_command_line_is_one_line_on_stderr(tamsic, args, message):
    result = tamsic.run(*args, input=b"\n" * 20)
    program = "tamsic.exe" if tamsic.platform == "windows" else "tamsic"
    assert result.rc == 2, result
    assert result.err == f"{message} - see '{program} --help'\n"
    assert result.out == ""
    header, rest = result.log.split("\n", 1)
    assert HEADER.match(header), header
    expected = result.err
    if "--run" in args:
        expected += "RESULT|NOT_TESTED|reason=bad_arguments|device=|profile=|bytes=0|errors=0|seconds=0.00\n"
    assert rest == expected
    assert not list(tamsic.exe_dir.glob("*allow*")) and not list(tamsic.exe_dir.glob("-*"))


def test_a_refused_run_writes_its_json_report_where_asked(tamsic):
    """Standard output carries the JSON report alone; the reason is on stderr."""
    result = tamsic.run("--run", "--json", "-", "--gpu", "card1")
    assert result.rc == 2, result
    report = json.loads(result.out)
    jsonschema.validate(report, SCHEMA, cls=jsonschema.Draft202012Validator)
    assert (report["verdict"], report["reason"], report["gpu"]) == ("NOT_TESTED", "bad_arguments", None)
    assert report["message"] == "--gpu takes an index, a PCI bus id, a list of them (0,2) or all, not 'card1'"
    assert "settings" not in report
    assert result.err.startswith("--gpu takes an index")


@pytest.mark.parametrize("variable", [{"NO_COLOR": ""}, {"NO_COLOR": "1"}, {"TERM": "dumb"}])
def test_no_color_and_a_dumb_terminal_get_plain_text(linux_tamsic, variable):
    child = linux_tamsic.spawn("--help", env=variable)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert "Orvalen v1.0.1 - Stage 1 VRAM" in child.before
    assert "\x1b" not in child.before


def test_a_refused_command_line_leaves_the_terminal_alone(linux_tamsic):
    """No title, no colour: the one line on stderr is all."""
    child = linux_tamsic.spawn("--demo", "--html=")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 2
    assert "--html needs a file name" in child.before
    assert "\x1b" not in child.before


@pytest.mark.parametrize("variable", [{"NO_COLOR": "1"}, {"TERM": "dumb"}])
def test_several_cards_on_a_plain_terminal_get_plain_lines(linux_tamsic, variable):
    """The live lines are printed anew as a card's pass changes, never drawn over."""
    child = linux_tamsic.spawn("--run", "--demo", "--gpu", "all", "--allow-display", "--profile", "quick",
                               env=variable, timeout=120)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert "\x1b" not in child.before
    for bus_id in ("0000:01:00.0", "0000:02:00.0"):
        assert re.search(rf"^  {bus_id} +pass 4 +100%  errors 0  done\r?$", child.before, re.M), child.before
