"""The wizard in demo mode: two simulated cards and simulated memory."""

import json
import re

import pytest

from wizard_text import check_golden, normalise, result_lines

STEPS = [
    "[1/7] Checking the environment",
    "[2/7] Selecting the GPU under test",
    "[3/7] Reviewing GPU status",
    "[4/7] Choosing the tested VRAM size",
    "[5/7] Choosing the test profile",
    "[6/7] Bench safety checklist",
    "[7/7] Ready to start",
]


def test_standard_run_to_done(tamsic):
    # select, size, profile, checklist, start, after-run menu
    run = tamsic.run("--demo", input=b"\n\n\ny\n\n\n", timeout=120)
    assert run.rc == 0
    out = normalise(run.out)
    positions = [out.find(step) for step in STEPS]
    assert -1 not in positions and positions == sorted(positions)
    assert "  DEMO MODE - the wizard runs against simulated memory. No GPU is touched." in out
    assert " Running Standard on NVIDIA GeForce RTX 4070 Ti (simulated)" in out
    assert "  Demo mode: the tested buffer is capped at 256.00 MiB." in out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in out
    assert out.rstrip("\n").endswith("Done.")
    [line] = result_lines(run.log)
    assert re.fullmatch(
        r"RESULT\|PASS\|device=0000:02:00\.0\|profile=Standard\|bytes=268435456\|errors=0\|seconds=\d+\.\d\d", line
    )
    check_golden("demo_standard_run.txt", run.out)


def test_closed_input_declines_the_checklist(tamsic):
    run = tamsic.run("--demo", input=b"", timeout=60)
    assert run.rc == 0
    assert "  Cancelled - the test was not started." in run.out
    assert "Running" not in run.out
    assert run.out.replace("\r\n", "\n").rstrip("\n").endswith("Done.")
    assert result_lines(run.log) == []
    check_golden("demo_closed_input.txt", run.out)


def test_log_records_questions_with_the_answers_taken(tamsic):
    run = tamsic.run("--demo", input=b"\n\n1\ny\n\n\n", timeout=60)
    assert run.rc == 0
    log = normalise(run.log)
    assert log.startswith("Orvalen v1.0.1 - Dravenholt - Made with love \u2665 - started <TIME> (demo mode)\n")
    assert "  Which GPU should be tested?\n" in log
    assert "  Select [1-3, Enter = 2]: 2\n" in log
    assert "  Select [1-4, Enter = 2]: 1\n" in log
    assert "  I have read the checklist and want to continue [y/N]: y\n" in log
    assert "  Start the test now? [Y/n]: y\n" in log
    assert "  Select [1-5, Enter = 4]: 4\n" in log
    assert "RESULT|PASS|device=0000:02:00.0|profile=Quick|bytes=268435456|errors=0|seconds=<S>\n" in log
    assert log.rstrip("\n").endswith("Done.")


def test_run_again_with_the_same_settings(tamsic):
    # Quick run, then option 1 twice, then exit: three tests, one review.
    run = tamsic.run("--demo", input=b"\n\n1\ny\n\n1\n1\n4\n", timeout=120)
    assert run.rc == 0
    assert run.out.count(" Running Quick on NVIDIA GeForce RTX 4070 Ti (simulated)") == 3
    assert run.out.count("[3/7] Reviewing GPU status") == 1
    assert run.out.count("[6/7] Bench safety checklist") == 1
    assert len(result_lines(run.log)) == 3


def test_checklist_is_asked_again_for_another_gpu(tamsic):
    # Test GPU 1, then a different GPU (0, confirming the display warning),
    # keep the size and profile, confirm its own checklist, start, exit.
    answers = b"\n\n1\ny\n\n3\n1\ny\n\n\ny\n\n4\n"
    run = tamsic.run("--demo", input=answers, timeout=120)
    assert run.rc == 0
    assert run.out.count("[6/7] Bench safety checklist") == 2
    assert "not to NVIDIA GeForce RTX 3060 (simulated)\n" in run.out
    assert "  WARNING: this GPU is driving a display right now." in run.out
    devices = [line.split("|")[2] for line in result_lines(run.log)]
    assert devices == ["device=0000:02:00.0", "device=0000:01:00.0"]


@pytest.mark.parametrize(
    "answers, expected",
    [
        # Display warning declined by the end of input: the menu's Enter takes
        # the recommended card, which has no display, and its checklist is declined.
        (b"1\n", "  Cancelled - the test was not started."),
        # Cancel at the GPU menu.
        (b"3\n", None),
        # Decline the start question, then the after-review menu's Enter exits.
        (b"\n\n\ny\nn\n", None),
    ],
)
def test_every_flow_ends_on_closed_input(tamsic, answers, expected):
    run = tamsic.run("--demo", input=answers, timeout=60)
    assert run.rc == 0
    assert run.out.replace("\r\n", "\n").rstrip("\n").endswith("Done.")
    if expected:
        assert expected in run.out
    # The recommended demo card has no display, so no default leads back to a question.
    assert "Standard input has ended" not in run.out


@pytest.mark.parametrize("profile", ["quick", "thorough"])
def test_the_demo_card_warms_to_where_its_after_snapshot_stands(tamsic, profile):
    """21 C above the start and 74 % fan after the run; the samples climb
    there, so that the peak is the after-snapshot's temperature."""
    run = tamsic.run("--run", "--demo", "--profile", profile, "--json", "r.json", timeout=300)
    assert run.rc == 0, run
    telemetry = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))["telemetry"]
    before, after, samples = telemetry["before"], telemetry["after"], telemetry["samples"]
    assert (after["temperature_c"], after["fan_percent"]) == (before["temperature_c"] + 21, 74)
    temperatures = [sample["temperature_c"] for sample in samples]
    assert temperatures == sorted(temperatures) and temperatures[0] == before["temperature_c"], temperatures
    assert (samples[-1]["temperature_c"], samples[-1]["fan_percent"]) == (after["temperature_c"], 74)
    assert re.search(rf"^  Peak temperature \.+ {after['temperature_c']} C at ", run.out, re.M), run.out

