"""The entry point: usage, version, log file and its header, colours."""
import re

import pexpect
import pytest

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
            "  --profile <name>       quick, standard (default), thorough or heat-soak\n"
            "  --size <80|90|95>      percent of the free VRAM to test (default 90)\n"
            "  --minutes <1-720>      heat-soak duration (default 10)\n"
            "  --allow-display        also test a GPU that drives a display, or may\n"
            "  --json <file>          write the JSON report there (the wizard takes it too)\n"
            "  --log-dir <folder>     keep the run log there (the wizard takes it too)\n"
            "  --demo                 run on the simulated bench\n"
            "Exit status of --run: 0 PASS, 1 FAIL, 2 nothing tested, 3 ERROR, 4 ABORTED.\n")


def test_usage_lines_up_as_the_windows_text_does():
    assert usage("tamsic.exe").splitlines()[4] == (
        "  tamsic.exe               Start the interactive wizard (recommended, no arguments needed)")


@pytest.mark.parametrize("args,expected,demo", [
    (["--help"], "usage", False),
    (["-H"], "usage", False),
    (["/?"], "usage", False),
    (["--demo", "--help"], "usage", True),
    (["--help", "--demo"], "usage", False),
    (["--Version"], "version", False),
    (["-v", "--selftest"], "version", False),
])
def test_text_actions_print_and_log(tamsic, args, expected, demo):
    result = tamsic.run(*args)
    program = "tamsic.exe" if tamsic.platform == "windows" else "tamsic"
    text = usage(program) if expected == "usage" else VERSION
    assert result.rc == 0
    assert result.out == text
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

