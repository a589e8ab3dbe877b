"""Reliability runs of the built program: bad input, interrupts, the run log
and driver faults. Reuses the end-to-end harness (the `tamsic` fixture and
its Linux/Wine parametrisation) and adds what these runs need: a runner that
measures the child's peak memory, the fake driver bench, and one summary
line per suite with how many cases ran and how many held."""

import collections
import importlib.util
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent
E2E = HERE.parent / "e2e"
sys.path.insert(0, str(E2E))
sys.path.insert(0, str(HERE))

_spec = importlib.util.spec_from_file_location("e2e_harness", E2E / "conftest.py")
harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(harness)

# The end-to-end fixtures, shared as they are.
tamsic = harness.tamsic
linux_tamsic = harness.linux_tamsic
wine_prefix = harness.wine_prefix
LINUX_BUILD = harness.LINUX_BUILD
WINDOWS_BUILD = harness.WINDOWS_BUILD

from fake_bench import FakeBench  # noqa: E402

GNU_TIME = "/usr/bin/time"


class Measured:
    """One finished run: exit status (negative: ended by that signal), the
    console text, the log as bytes and as text (None without a log), peak resident memory
    of the program in bytes (0 where it cannot be told) and whether the
    run had to be killed at its time limit."""

    def __init__(self, rc, raw, log_raw, peak_rss, timed_out):
        self.rc = rc
        self.raw = raw
        self.out = raw.decode("utf-8", "replace").replace("\r\n", "\n")
        self.log_raw = log_raw
        self.log = None if log_raw is None else log_raw.decode("utf-8", "replace").replace("\r\n", "\n")
        self.peak_rss = peak_rss
        self.timed_out = timed_out

    def __repr__(self):
        tail = self.out[-3000:]
        return (f"Measured(rc={self.rc}, timed_out={self.timed_out}, peak_rss={self.peak_rss})\n"
                f"--- out (tail) ---\n{tail}")


def measured_run(program, args=(), input=b"", env=None, timeout=60):
    """Runs the program with `input` as its whole standard input. On Linux
    GNU time starts it and tells its peak memory (a child forked from this
    Python process would carry the parent's memory in its own figure).
    Past `timeout` seconds the program is killed and `timed_out` is set."""
    command = program.command(args)
    measure = program.platform == "linux" and os.path.exists(GNU_TIME)
    with tempfile.TemporaryDirectory() as scratch:
        rss_file = pathlib.Path(scratch) / "rss"
        if measure:
            command = [GNU_TIME, "-q", "-f", "%M", "-o", str(rss_file)] + command
        stdin_path = pathlib.Path(scratch) / "stdin"
        stdin_path.write_bytes(input)
        with open(stdin_path, "rb") as stdin, tempfile.TemporaryFile() as stdout:
            child = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                     env=program.environment(env), cwd=program.exe_dir, start_new_session=True)
            timed_out = False
            try:
                child.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            stdout.seek(0)
            raw = stdout.read()
        text = rss_file.read_text().split() if measure and rss_file.exists() else []
        peak = int(text[-1]) * 1024 if text and text[-1].isdigit() else 0
    logs = [path for path in program.log_files() if path.is_file()]
    log_raw = logs[-1].read_bytes() if logs else None
    return Measured(child.returncode, raw, log_raw, peak, timed_out)


@pytest.fixture
def fake_bench(tamsic, tmp_path):
    """The fake CUDA driver and NVML for one test (skips where not built)."""
    bench = FakeBench(tamsic, tmp_path / "fake-driver")
    bench.drivers.library("cuda", "cuda")
    yield bench
    bench.remove()


# ---- one summary line per suite -------------------------------------------

SUITES = {
    "test_bad_input.py": "bad input",
    "test_interrupts.py": "interrupts",
    "test_run_log.py": "run log",
    "test_fault_matrix.py": "fault matrix",
    "test_leak_checks.py": "memory checkers",
}

_tally = collections.OrderedDict((name, [0, 0]) for name in SUITES.values())


def pytest_runtest_logreport(report):
    suite = SUITES.get(pathlib.Path(report.fspath).name)
    if suite is None:
        return
    if report.outcome == "skipped":
        return
    if report.when == "call" or (report.when == "setup" and report.outcome == "failed"):
        _tally[suite][0] += 1
        _tally[suite][1] += report.outcome == "passed"


def pytest_terminal_summary(terminalreporter):
    lines = [f"reliability: {suite}: {run} cases run, {held} held" for suite, (run, held) in _tally.items() if run]
    if lines:
        terminalreporter.section("reliability figures")
        for line in lines:
            terminalreporter.write_line(line)
