"""A run whose log cannot be written: the `logs` folder cannot be made, or
the log file cannot be opened. The run goes on exactly as before, only
without the "Log file" line and without a log."""

import re
import time

import pytest

from conftest import measured_run

QUICK_RUN = b"\n\n1\ny\n\n\n"


def block_folder(exe_dir):
    """A file named logs where the folder would go."""
    (exe_dir / "logs").write_text("not a folder\n")


def block_file(exe_dir):
    """Folders named like the log file of every second around now."""
    folder = exe_dir / "logs"
    folder.mkdir()
    now = time.time()
    for offset in range(-2, 120):
        stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(now + offset))
        (folder / f"tamsic_{stamp}.log").mkdir()


BLOCKERS = [("logs is a file", block_folder), ("log file is a folder", block_file)]


def without_log_file_line(text):
    """The dialogue without the "Log file" line, with its figures blanked and
    runs of blanks squeezed (timings and their columns differ between runs)."""
    return [re.sub(r" +", " ", re.sub(r"\d+(\.\d+)?", "#", line))
            for line in text.split("\n") if not line.startswith("  Log file ")]


@pytest.mark.parametrize("name,block", BLOCKERS, ids=[blocker[0] for blocker in BLOCKERS])
def test_run_without_a_log(tamsic, tmp_path, name, block):
    reference = measured_run(tamsic, ["--demo"], input=QUICK_RUN, timeout=120)
    assert "  Log file " in reference.out
    for log in tamsic.log_files():
        log.unlink()
    (tamsic.exe_dir / "logs").rmdir()

    block(tamsic.exe_dir)
    run = measured_run(tamsic, ["--demo"], input=QUICK_RUN, timeout=120)
    assert run.rc == 0 and not run.timed_out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in run.out
    assert "Log file" not in run.out
    assert [path for path in tamsic.log_files() if path.is_file()] == []
    # Nothing else changes: the same dialogue, line for line.
    assert without_log_file_line(run.out) == without_log_file_line(reference.out)


def test_fake_driver_run_without_a_log(linux_tamsic, fake_bench):
    block_folder(linux_tamsic.exe_dir)
    run = measured_run(linux_tamsic, input=QUICK_RUN, env=fake_bench.environment(), timeout=120)
    assert run.rc == 0 and not run.timed_out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in run.out
    assert "Log file" not in run.out
    report = fake_bench.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)
