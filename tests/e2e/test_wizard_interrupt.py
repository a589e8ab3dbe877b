"""Ctrl+C through a pseudo-terminal during a sweep: a stop request. (Ctrl+C
at each prompt, and at each stage of a run, is in
tests/reliability/test_interrupts.py.)"""

import pexpect
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import result_lines

MIB = 1024 * 1024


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


# backend, the fake card (None: the demo), the result line's start
SWEEPS = [
    ("demo", None, "RESULT|ABORTED|device=0000:02:00.0|profile=Heat_soak|bytes=268435456|errors=0|seconds="),
    ("fake driver", f"device = NVIDIA Fake | 0000:01:00.0 | {8192 * MIB} | {400 * MIB}\n",
     f"RESULT|ABORTED|device=0000:01:00.0|profile=Heat_soak|bytes={360 * MIB}|errors=0|seconds="),
]


@pytest.mark.parametrize("backend,card,result", SWEEPS, ids=[sweep[0] for sweep in SWEEPS])
def test_ctrl_c_during_a_sweep_aborts_and_reports(linux_tamsic, request, backend, card, result):
    """The sweep stops in its verify stage, the memory is given back before
    the report, and the wizard goes on to its menu and ends normally."""
    if card is None:
        args, env, drivers = ["--demo"], None, None
    else:
        drivers = request.getfixturevalue("fake_drivers")
        args, env = [], drivers.environment(cuda=card)
    child = linux_tamsic.spawn(*args, env=env)
    try:
        # Without NVML nothing tells whether the fake card drives a display.
        start_heat_soak(child, display_unknown=card is not None)
        child.expect("pass 1, sweep 1  all zeros", timeout=30)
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
    [line] = result_lines(linux_tamsic.log())
    assert line.startswith(result)
    if drivers:
        report = drivers.cuda_report()
        assert (report["live_allocations"], report["live_contexts"]) == (0, 0)
