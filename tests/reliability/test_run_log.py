"""A run whose log cannot be written: the `logs` folder cannot be made, or
the log file cannot be opened, and (Linux) there is no state folder to fall
back to. The run goes on exactly as before, only without the "Log file"
line and without a log, and with one line that says why."""

import json
import os
import re
import shutil
import subprocess
import time

import pytest

from reliability_harness import harness, measured_run

QUICK_RUN = b"\n\n1\ny\n\n\n"


def block_folder(exe_dir):
    """A file named logs where the folder would go."""
    (exe_dir / "logs").write_text("not a folder\n")


def block_file(exe_dir):
    """Folders named like every log file name of every second around now,
    the _2 to _100 names taken after a clash included."""
    folder = exe_dir / "logs"
    folder.mkdir()
    now = time.time()
    for offset in range(-2, 60):
        stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(now + offset))
        for suffix in [""] + [f"_{n}" for n in range(2, 101)]:
            (folder / f"tamsic_{stamp}{suffix}.log").mkdir()


BLOCKERS = [("logs is a file", block_folder), ("log file is a folder", block_file)]

# Neither XDG_STATE_HOME nor HOME names a folder: Linux has nowhere to fall back.
NO_STATE_FOLDER = {"XDG_STATE_HOME": "", "HOME": ""}
NOTICE = "No log file for this run: "


RATE = re.compile(r"\d+(\.\d+)? (B|KiB|MiB|GiB|TiB)/s")


def without_log_file_line(text):
    """The dialogue without the "Log file" and "Report" lines and the menu's
    offer to open the page (a run without a log writes no page), with its
    figures blanked and runs of blanks squeezed (timings and their columns
    differ between runs)."""
    return [re.sub(r" +", " ", re.sub(r"\d+(\.\d+)?", "#", RATE.sub("<rate>", line.replace("[1-5,", "[1-4,"))))
            for line in text.split("\n")
            if not line.startswith(("  Log file ", "  Report ", "   5) Open the report page", NOTICE))]


@pytest.mark.parametrize("name,block", BLOCKERS, ids=[blocker[0] for blocker in BLOCKERS])
def test_run_without_a_log(tamsic, tmp_path, name, block):
    reference = measured_run(tamsic, ["--demo"], input=QUICK_RUN, timeout=120)
    assert "  Log file " in reference.out
    for written in (tamsic.exe_dir / "logs").iterdir():  # the log and its page
        written.unlink()
    (tamsic.exe_dir / "logs").rmdir()

    block(tamsic.exe_dir)
    run = measured_run(tamsic, ["--demo"], input=QUICK_RUN, env=NO_STATE_FOLDER, timeout=120)
    assert run.rc == 0 and not run.timed_out
    [notice] = [line for line in run.out.split("\n") if line.startswith(NOTICE)]
    # Windows may refuse a name that is a folder rather than call it taken.
    assert re.search("is not a folder$" if name == "logs is a file" else "is taken$|cannot create .*: .", notice)
    assert "  RESULT: PASS  --  no VRAM corruption detected" in run.out
    assert "Log file" not in run.out
    assert [path for path in tamsic.log_files() if path.is_file()] == []
    # Nothing else changes: the same dialogue, line for line.
    assert without_log_file_line(run.out) == without_log_file_line(reference.out)


def test_fake_driver_run_without_a_log(linux_tamsic, fake_bench):
    block_folder(linux_tamsic.exe_dir)
    run = measured_run(linux_tamsic, input=QUICK_RUN, env=dict(fake_bench.environment(), **NO_STATE_FOLDER),
                       timeout=120)
    assert run.rc == 0 and not run.timed_out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in run.out
    assert "Log file" not in run.out
    report = fake_bench.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)


# How the program's standard streams are handed over by the caller, through
# a shell that closes or redirects them before starting it.
STREAMS = [
    ("stdout closed", ">&-"),
    ("stdin closed", "<&-"),
    ("stderr closed", "2>&-"),
    ("all three closed", "<&- >&- 2>&-"),
    ("stdout on a full disk", ">/dev/full"),
]


def log_body(text):
    """The log without its header's time and with the figures blanked."""
    return without_log_file_line(text.split("\n", 1)[1])


@pytest.mark.parametrize("name,redirection", STREAMS, ids=[stream[0] for stream in STREAMS])
def test_log_with_closed_standard_streams(linux_tamsic, name, redirection):
    """A closed descriptor must not be taken over by the log file: the log
    holds what a normal run's log holds, once, and nothing else."""
    answers = linux_tamsic.exe_dir / "answers"
    answers.write_bytes(QUICK_RUN)
    reference = measured_run(linux_tamsic, ["--demo"], input=QUICK_RUN, timeout=120)
    for log in linux_tamsic.log_files():
        log.unlink()
    if "<&-" not in redirection:
        redirection += f" <{answers}"
    script = f'exec "$0" --demo {redirection}'
    completed = subprocess.run(["sh", "-c", script, str(linux_tamsic.exe)], cwd=linux_tamsic.exe_dir,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=120)
    assert completed.returncode == 0
    [log] = linux_tamsic.log_files()
    text = log.read_text(encoding="utf-8", errors="replace")
    expected = reference.log if "<&-" not in redirection else None
    if expected is not None:
        assert log_body(text) == log_body(expected)
    else:
        # No answers: every question takes its default, and nothing is tested.
        assert text.count("Orvalen v1.0.1 - ") == 1 and "RESULT|" not in text
        assert text.rstrip("\n").endswith("Done.")
    assert "\n------" not in text  # heading underlines never reach the log


def test_folder_name_outside_the_code_page(tamsic):
    """An exe folder whose name the ANSI code page cannot hold (Windows) or
    that is plain UTF-8 (Linux): either way the run works, and the "Log file"
    line is shown exactly when the file it names was written."""
    folder = tamsic.exe_dir / "bench \u2713 \u0434\u0438\u0441\u043a"
    folder.mkdir()
    shutil.copy2(tamsic.exe, folder / tamsic.exe.name)
    program = harness.Program(tamsic.platform, folder)
    run = measured_run(program, ["--demo"], input=QUICK_RUN, timeout=120)
    assert run.rc == 0 and not run.timed_out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in run.out
    shown = [line for line in run.out.split("\n") if line.startswith("  Log file ")]
    written = [path for path in program.log_files() if path.is_file()]
    assert len(shown) == len(written) <= 1
    if shown:
        assert shown[0].endswith(written[0].name)


MIB = 1024 * 1024


@pytest.fixture
def full_disk(tmp_path):
    """A small tmpfs of this test's own, to be filled up; unmounted after."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mount = tmp_path / "disk"
    mount.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", str(mount)], check=True)
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=False)


def fill(folder):
    with open(folder / "filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 4096)
        except OSError:
            pass


SECOND_CARD = ("device = NVIDIA GeForce RTX 3060 | 0000:02:00.0 | 268435456 | 209715200",
               ["device = NVIDIA GeForce RTX 3060 | 00000000:02:00.0", "display_active = 0"])

# name, cards, the verdict of the run on the full disk, the stuck bit that
# makes it, its exit status
FULL_DISK_CASES = [
    ("a card fails", 1, "FAIL", f"stuck_bit = 20 1 {MIB} 4096", 1),
    ("a card passes", 1, "PASS", None, 5),  # the card passed, but its records are missing
    ("two cards pass, each with its log", 2, "PASS", None, 5),
]


@pytest.mark.parametrize("name,cards,verdict,fault,status", FULL_DISK_CASES,
                         ids=[case[0] for case in FULL_DISK_CASES])
def test_a_full_disk_is_said_and_leaves_no_older_verdict(linux_tamsic, fake_bench, full_disk, name, cards, verdict,
                                                         fault, status):
    """The logs used to stay empty with nothing said, and the JSON report and
    metrics of the run before kept saying PASS for a failing card."""
    if cards == 2:
        fake_bench.cuda_lines.insert(1, SECOND_CARD[0])
        fake_bench.nvml_lines += SECOND_CARD[1]
    outputs = ["--gpu", "all"] if cards == 2 else []
    outputs += ["--log-dir", str(full_disk / "logs"), "--json", str(full_disk / "r.json"),
                "--prom", str(full_disk / "m.prom")]
    before = linux_tamsic.run("--run", "--profile", "quick", *outputs, env=fake_bench.environment())
    assert before.rc == 0, before
    assert json.loads((full_disk / "r.json").read_text())["verdict"] == "PASS"

    fill(full_disk)
    if fault:
        fake_bench.cuda_lines.append(fault)
    started = time.time() - 1  # the file system's clock may round down
    run = linux_tamsic.run("--run", "--profile", "quick", *outputs, env=fake_bench.environment())
    assert run.rc == status, run
    err = run.err.split("\n")
    assert len([line for line in err if line.startswith("  Could not write the run log ")]) == 1, run.err
    card_logs = [line for line in err if line.startswith("  Could not write the card's log ")]
    assert len(card_logs) == (cards if cards > 1 else 0), run.err
    assert "No space left on device" in run.err
    results = [line for line in err if line.startswith("RESULT|")]
    assert [line.split("|")[:3] for line in results] == [
        ["RESULT", verdict, f"device=0000:0{card}:00.0"] for card in range(1, cards + 1)], run.err
    # What could not be written is gone (which frees room that a later file
    # may then take): no record says what an earlier run found.
    assert "  Could not write the JSON report: " in run.err
    assert not (full_disk / "r.json").exists()
    metrics = full_disk / "m.prom"
    assert not metrics.exists() or (metrics.stat().st_mtime >= started and
                                    f'verdict="{verdict}"}} 1' in metrics.read_text()), run.err
    assert not list(full_disk.glob("*.tmp")) and not list((full_disk / "logs").glob("*.tmp"))
    report = fake_bench.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)
