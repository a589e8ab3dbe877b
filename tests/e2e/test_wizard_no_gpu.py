"""The wizard on a machine without the NVIDIA driver."""

from fake_drivers import no_nvidia_driver  # noqa: F401 (fixture)
from wizard_text import result_lines

NO_GPU_MENU = [
    "  What would you like to do?",
    "   1) Re-scan for NVIDIA GPUs",
    "   2) Run the built-in engine self-test (no GPU required)",
    "   3) Exit",
]


def lines_of(text):
    return text.replace("\r\n", "\n").split("\n")


def test_menu_self_test_rescan_and_exit(tamsic, no_nvidia_driver):
    run = tamsic.run(input=b"2\n1\n\n", timeout=120)
    assert run.rc == 2
    out = run.out.replace("\r\n", "\n")
    lines = lines_of(out)
    assert "  NVIDIA CUDA driver ..... NOT AVAILABLE" in lines
    assert "could not be loaded (the NVIDIA display driver is not installed)" in out
    start = lines.index(NO_GPU_MENU[0])
    assert lines[start : start + 4] == NO_GPU_MENU
    # The self-test ran from the menu, then the re-scan ran step 1 again.
    assert out.count("[1/7] Checking the environment") == 2
    assert out.count("  What would you like to do?") == 3
    assert "Done." not in out
    assert result_lines(run.log) == []
    # The log keeps the answers: self-test, re-scan, then Enter for Exit.
    answers = [line[-1] for line in lines_of(run.log) if line.startswith("  Select [1-3, Enter = 3]: ")]
    assert answers == ["2", "1", "3"]


def test_closed_input_exits_at_once(tamsic, no_nvidia_driver):
    run = tamsic.run(input=b"", timeout=60)
    assert run.rc == 2
    assert run.out.count("  What would you like to do?") == 1
    assert "Done." not in run.out
