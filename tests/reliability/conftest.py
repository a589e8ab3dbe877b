"""Reliability runs of the built program: bad input, interrupts, the run log
and driver faults. Reuses the end-to-end fixtures and their way of making
each case only for the systems it runs on (see tests/e2e/conftest.py), and
adds the fake driver bench, one summary line per suite with how many
cases ran and how many held, and the figures the tests measured."""

import collections
import pathlib

import pytest

from reliability_harness import harness
from fake_bench import FakeBench

# The end-to-end fixtures and hooks, shared as they are.
tamsic = harness.tamsic
linux_tamsic = harness.linux_tamsic
windows_tamsic = harness.windows_tamsic
wine_prefix = harness.wine_prefix
pytest_generate_tests = harness.pytest_generate_tests
pytest_collection_modifyitems = harness.pytest_collection_modifyitems
pytest_configure = harness.pytest_configure
pytest_report_header = harness.pytest_report_header


@pytest.fixture
def fake_bench(tamsic, tmp_path):
    """The fake CUDA driver and NVML for one test (skips where not built)."""
    bench = FakeBench(tamsic, tmp_path / "fake-driver")
    bench.drivers.library("cuda", "cuda")
    yield bench
    bench.remove()


_measured = []


@pytest.fixture
def report_figure(request):
    """Records a measured figure for the summary: a figure to read, never a
    pass mark."""
    return lambda text: _measured.append(f"{request.node.name}: {text}")


# ---- one summary line per suite -------------------------------------------

SUITES = {
    "test_bad_input.py": "bad input",
    "test_interrupts.py": "interrupts",
    "test_run_log.py": "run log",
    "test_fault_matrix.py": "fault matrix",
    "test_leak_checks.py": "memory checkers",
}

_tally = collections.OrderedDict((name, collections.Counter()) for name in SUITES.values())


def _platform(nodeid):
    for platform in ("linux", "windows"):
        if f"[{platform}" in nodeid:
            return platform
    return "linux"


def pytest_runtest_logreport(report):
    suite = SUITES.get(pathlib.Path(report.fspath).name)
    if suite is None or report.outcome == "skipped":
        return
    if report.when == "call" or (report.when == "setup" and report.outcome == "failed"):
        platform = _platform(report.nodeid)
        _tally[suite][platform + " run"] += 1
        _tally[suite][platform + " held"] += report.outcome == "passed"


def pytest_terminal_summary(terminalreporter):
    lines = []
    for suite, counts in _tally.items():
        run = counts["linux run"] + counts["windows run"]
        if not run:
            continue
        held = counts["linux held"] + counts["windows held"]
        parts = [f"{platform} {counts[platform + ' run']}/{counts[platform + ' held']}"
                 for platform in ("linux", "windows") if counts[platform + " run"]]
        lines.append(f"reliability: {suite}: {run} cases run, {held} held ({', '.join(parts)} run/held)")
    lines += [f"measured: {text}" for text in _measured]
    if lines:
        terminalreporter.section("reliability figures")
        for line in lines:
            terminalreporter.write_line(line)
