"""Ctrl+C through a pseudo-terminal: a stop request during a sweep, the end
of the program at a prompt."""

import signal
from pathlib import Path

import pexpect
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import result_lines


def start_heat_soak(child, display_unknown=False):
    """Recommended card (Yes to testing it anyway when nothing tells whether
    it drives a display), 90 %, Heat soak for one minute, confirm, start."""
    anyway = [(r"Test this GPU anyway\? \[y/N\]", "y")] if display_unknown else []
    for prompt, answer in [
        ("Which GPU should be tested", ""),
        *anyway,
        (r"Select \[1-3, Enter = 2\]", ""),
        (r"Select \[1-4, Enter = 2\]", "4"),
        ("how many minutes", "1"),
        (r"continue \[y/N\]", "y"),
        (r"Start the test now\? \[Y/n\]", ""),
    ]:
        child.expect(prompt)
        child.sendline(answer)


def test_ctrl_c_during_a_sweep_aborts_and_reports(linux_tamsic):
    child = linux_tamsic.spawn("--demo")
    try:
        start_heat_soak(child)
        child.expect("pass 1  all zeros", timeout=30)
        child.expect(r"verify \[", timeout=30)  # the progress line: reading back
        child.sendintr()
        child.expect("Released the VRAM allocation.", timeout=30)
        child.expect("RESULT: ABORTED  --  test stopped before completion", timeout=30)
        child.expect("What next\\?", timeout=30)
        child.expect(r"Enter = 4\]", timeout=30)
        child.sendline("4")
        child.expect("Done.", timeout=30)
        child.expect(pexpect.EOF, timeout=30)
    finally:
        child.close()
    assert child.exitstatus == 0
    [path] = list((Path(linux_tamsic.exe_dir) / "logs").glob("tamsic_*.log"))
    [line] = result_lines(path.read_text(encoding="utf-8"))
    assert line.startswith("RESULT|ABORTED|device=0000:02:00.0|profile=Heat_soak|bytes=268435456|errors=0|seconds=")


def test_ctrl_c_at_a_prompt_ends_the_program(linux_tamsic):
    child = linux_tamsic.spawn("--demo")
    try:
        child.expect("Which GPU should be tested")
        child.expect(r"Enter = 2\]: ")
        child.sendintr()
        child.expect(pexpect.EOF, timeout=30)
    finally:
        child.close()
    assert child.signalstatus == signal.SIGINT or child.exitstatus == 130


def test_ctrl_c_releases_the_cards_memory(linux_tamsic, fake_drivers):
    mib = 1024 * 1024
    env = fake_drivers.environment(cuda=f"device = NVIDIA Fake | 0000:01:00.0 | {8192 * mib} | {400 * mib}\n")
    child = linux_tamsic.spawn(env=env)
    try:
        start_heat_soak(child, display_unknown=True)
        child.expect(r"verify \[", timeout=30)
        child.sendintr()
        child.expect("RESULT: ABORTED", timeout=30)
        child.expect(r"Enter = 4\]", timeout=30)
        child.sendline("")
        child.expect(pexpect.EOF, timeout=30)
    finally:
        child.close()
    assert child.exitstatus == 0
    report = fake_drivers.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)
