"""Ctrl+C through a pseudo-terminal: a stop request during a sweep, the end
of the program at a prompt."""

import signal
from pathlib import Path

import pexpect
import pytest

from wizard_text import result_lines


def start_heat_soak(child):
    """Recommended card, 90 %, Heat soak for one minute, confirm, start."""
    for prompt, answer in [
        ("Which GPU should be tested", ""),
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
