"""Hostile standard input at every kind of prompt: the program never
crashes, never waits once input has ended, keeps its memory bounded and
keeps one log line per question."""

import os

import pytest

from reliability_harness import SANITIZED, measured_run, per_platform
from input_generator import LONG_LINE_BYTES, generate
from prompt_log import log_lines, prompt_problems
from clean_text import outside_text

MiB = 1024 * 1024
# A run that tested memory holds its buffer (256 MiB in the demo, 180 MiB on
# the fake card) and the chunk buffers; a run that did not holds prompts
# and their echo, a few copies of the longest line at most.
LIMIT_WITH_TEST = 400 * MiB
LIMIT_WITHOUT_TEST = 64 * MiB

SEEDS = range(1, 31)
WINE_SEEDS = range(1, 5)


def check_run(run, input_bytes):
    assert not run.timed_out, f"still running after input ended\n{run!r}"
    assert run.rc == 0, run
    assert run.out.rstrip("\n").endswith("Done."), run
    assert run.log_raw is not None, "no log"
    problems = prompt_problems(run.raw, run.log_raw)
    assert not problems, "\n".join(problems)
    if run.peak_rss and not SANITIZED:
        tested = b"RESULT|" in run.log_raw
        limit = LIMIT_WITH_TEST if tested else LIMIT_WITHOUT_TEST
        assert run.peak_rss < limit, f"peak memory {run.peak_rss / MiB:.1f} MiB for {len(input_bytes)} bytes of input"


@pytest.mark.parametrize("tamsic,seed", per_platform(SEEDS, windows=lambda seed: seed in WINE_SEEDS),
                         indirect=["tamsic"])
def test_generated_input_demo(tamsic, seed):
    data, kinds = generate(seed)
    run = measured_run(tamsic, ["--demo"], input=data, timeout=120)
    check_run(run, data)


# A second card that drives a display, so that its warning question is among
# the prompts the input meets.
DISPLAY_CARD_CUDA = "device = NVIDIA GeForce RTX 4070 | 0000:02:00.0 | 268435456 | 209715200"
DISPLAY_CARD_NVML = ["device = NVIDIA GeForce RTX 4070 | 00000000:02:00.0", "temperature = 60", "display_active = 1"]


@pytest.mark.parametrize("seed", SEEDS)
def test_generated_input_fake_driver(linux_tamsic, fake_bench, seed):
    fake_bench.cuda_lines.append(DISPLAY_CARD_CUDA)
    fake_bench.nvml_lines += DISPLAY_CARD_NVML
    data, kinds = generate(1000 + seed)
    run = measured_run(linux_tamsic, input=data, env=fake_bench.environment(), timeout=120)
    check_run(run, data)
    report = fake_bench.cuda_report()
    assert report is not None, "the fake driver was never unloaded"
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)


# Answers to walk to each kind of prompt in the demo, then the answer under test.
TO_MENU = b""
TO_NUMBER = b"\n\n4\n"  # Heat soak asks for minutes; input then ends, so it never starts
TO_YES_NO = b"\n\n\n"  # the checklist, where only y or yes confirms

MENU = b"  Select [1-3, Enter = 2]: "
NUMBER = b"  Run the standard sweep for how many minutes? [1-720, Enter = 10]: "
YES_NO = b"  I have read the checklist and want to continue [y/N]: "


# The warning shows the answer the way a C "%s" does: up to its first NUL.
def shown(text):
    """A refused answer as it is echoed: whole, as outside text."""
    return outside_text(text).encode()


def choice_refused(text):
    return MENU + b"  '" + shown(text) + b"' is not a valid choice. Enter a number from 1 to 3."


def number_refused(text):
    return NUMBER + b"  '" + shown(text) + b"' is not a valid number. Enter a value from 1 to 720."


YES_NO_REFUSED = YES_NO + b"  Please answer 'y' or 'n'."

# Under Wine only the cases where Windows differs: its long is 32 bits wide,
# and its text mode knows CR LF.
WINE_CASES = {"menu 2^32+1", "menu -(2^32-1)", "menu 2^31", "menu 2^64+1", "number 2^32+10", "menu CR LF",
              "number CR LF", "yes/no CR LF", "yes/no without line end"}

CASES = [
    # name, input, a line the log must hold
    ("menu 2^32+1", TO_MENU + b"4294967297\n", choice_refused(b"4294967297")),
    ("menu 2^32+2", TO_MENU + b"4294967298\n", choice_refused(b"4294967298")),
    ("menu -(2^32-1)", TO_MENU + b"-4294967295\n", choice_refused(b"-4294967295")),
    ("menu 2^31", TO_MENU + b"2147483648\n", choice_refused(b"2147483648")),
    ("menu 2^64+1", TO_MENU + b"18446744073709551617\n", choice_refused(b"18446744073709551617")),
    ("menu digit then NUL", TO_MENU + b"2\x00\n", choice_refused(b"2\x00")),
    ("menu NUL then digit", TO_MENU + b"\x002\n", choice_refused(b"\x002")),
    ("menu invalid UTF-8", TO_MENU + b"2\xff\xfe\n", choice_refused(b"2\xff\xfe")),
    ("menu CR inside", TO_MENU + b"1\r2\n", choice_refused(b"1\r2")),
    ("menu CR LF", TO_MENU + b" 2 \r\n", MENU + b"2"),
    ("menu lone CR is Enter", TO_MENU + b"\r\n", MENU + b"2"),
    ("menu without line end", TO_MENU + b"1", MENU + b"1"),
    ("number 2^32+10", TO_NUMBER + b"4294967306\n", number_refused(b"4294967306")),
    ("number -(2^32-10)", TO_NUMBER + b"-4294967286\n", number_refused(b"-4294967286")),
    ("number 2^63", TO_NUMBER + b"9223372036854775808\n", number_refused(b"9223372036854775808")),
    ("number NUL", TO_NUMBER + b"10\x00\n", number_refused(b"10\x00")),
    ("number CR LF", TO_NUMBER + b"720\r\n", NUMBER + b"720"),
    ("yes/no NUL", TO_YES_NO + b"y\x00\n", YES_NO_REFUSED),
    ("yes/no invalid UTF-8", TO_YES_NO + b"y\xff\n", YES_NO_REFUSED),
    ("yes/no non-ASCII letter", TO_YES_NO + "yé".encode() + b"\n", YES_NO_REFUSED),
    ("yes/no cut short", TO_YES_NO + b"ye", YES_NO_REFUSED),
    ("yes/no CR LF", TO_YES_NO + b"YES\r\n", YES_NO + b"y"),
    ("yes/no without line end", TO_YES_NO + b"y", YES_NO + b"y"),
]


@pytest.mark.parametrize("tamsic,name,data,expected",
                         per_platform(CASES, windows=lambda case: case[0] in WINE_CASES, ids=lambda case: case[0]),
                         indirect=["tamsic"])
def test_answer_at_each_kind_of_prompt(tamsic, name, data, expected):
    run = measured_run(tamsic, ["--demo"], input=data, timeout=120)
    check_run(run, data)
    assert expected in log_lines(run.log_raw)
    # The refused text is shown to the user too, as typed.
    if b"' is not a valid" in expected or b"Please answer" in expected:
        assert expected[expected.index(b": ") + 2:] in run.raw


FILLERS = {b"1": "digits", b"x": "letters", b"\xff": "invalid UTF-8"}


# One long line under Wine.
@pytest.mark.parametrize("tamsic,filler", per_platform(list(FILLERS), windows=lambda filler: filler == b"1",
                                                       ids=FILLERS.get), indirect=["tamsic"])
def test_line_of_several_megabytes(tamsic, filler):
    line = filler * LONG_LINE_BYTES
    run = measured_run(tamsic, ["--demo"], input=line + b"\n", timeout=120)
    check_run(run, line)
    [refused] = [entry for entry in log_lines(run.log_raw) if entry.startswith(MENU + b"  '")]
    assert refused == choice_refused(line)


def test_many_refused_answers(tamsic):
    """An answer refused again and again (a key stuck on the bench): each
    refusal is shown and logged, nothing accumulates, and the run ends."""
    count = 100_000 if tamsic.platform == "linux" else 5_000
    run = measured_run(tamsic, ["--demo"], input=b"x\n" * count, timeout=300)
    check_run(run, b"x\n")
    refused = [line for line in log_lines(run.log_raw) if line == choice_refused(b"x")]
    assert len(refused) == count


def make_fifo_shop_file(folder):
    os.mkfifo(folder / "tamsic-shop.conf")
    return "the shop file {folder}tamsic-shop.conf cannot be read: it is a FIFO, not a regular file"


def make_fifo_logo(folder):
    (folder / "tamsic-shop.conf").write_text("shop = A\nlogo = logo.png\n", encoding="utf-8")
    os.mkfifo(folder / "logo.png")
    return "the logo {folder}logo.png cannot be used: it is a FIFO, not a regular file"


FIFO_INPUTS = [("shop file beside the program", make_fifo_shop_file), ("logo", make_fifo_logo)]


@pytest.mark.parametrize("name,make", FIFO_INPUTS, ids=[case[0] for case in FIFO_INPUTS])
def test_a_fifo_as_shop_file_or_logo_is_refused_at_once(linux_tamsic, name, make):
    """Opening one waited for a writer for good, before any record: a FIFO
    named tamsic-shop.conf beside the program stopped every run."""
    message = make(linux_tamsic.exe_dir).format(folder=f"{linux_tamsic.exe_dir}/")
    run = measured_run(linux_tamsic, ["--run", "--demo", "--profile", "quick"], timeout=60)
    assert not run.timed_out and run.rc == 0
    assert [line for line in run.out.split("\n") if line.startswith("  Shop file: ")] == ["  Shop file: " + message]
    assert "RESULT|PASS|" in run.log
