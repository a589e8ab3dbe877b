"""The wizard against the fake CUDA driver and NVML: real mode end to end."""

import os
import re

import pexpect

import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import check_golden, result_lines

MIB = 1024 * 1024
GIB = 1024 * MIB

CARD = "NVIDIA GeForce RTX 3090"
# 180 MiB free: 90 % is 162 MiB, small enough for a quick test.
ONE_CARD = f"device = {CARD} | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\ndriver_version = 12040\n"
ONE_CARD_NVML = f"""driver_version = 550.54.14
device = {CARD} | 00000000:01:00.0
temperature = 45
fan = 30
memory_clock = 9751
pcie_generation = 4
pcie_width = 16
display_active = 0
"""

# Answers: GPU (Enter), 90 % (Enter), Quick, checklist, start, after-run menu.
QUICK_RUN = b"\n\n1\ny\n\n\n"


@pytest.fixture
def fake_gpu(fake_drivers):
    """Settings in, environment out; the fakes' reports stay readable."""
    return fake_drivers.environment


def ends_with_done(out):
    return out.rstrip("\n").endswith("Done.")


def released_everything(fake_drivers):
    cuda = fake_drivers.cuda_report()
    nvml = fake_drivers.nvml_report()
    return (cuda["live_allocations"], cuda["live_contexts"], nvml["initialised"] if nvml else 0) == (0, 0, 0)


def test_clean_card_passes(tamsic, fake_gpu, fake_drivers):
    run = tamsic.run(input=QUICK_RUN, env=fake_gpu(cuda=ONE_CARD, nvml=ONE_CARD_NVML))
    assert run.rc == 0
    assert "  NVIDIA CUDA driver ..... CUDA 12.4 (" in run.out
    assert "  Display driver ......... 550.54.14" in run.out
    assert "  GPU telemetry (NVML) ... available" in run.out
    assert "* 0    0000:01:00.0     24.00 GiB   no       45 C, fan 30% NVIDIA GeForce RTX 3090" in run.out
    assert "  Free VRAM .............. 180.00 MiB" in run.out
    assert "  Locked 162.00 MiB of VRAM for testing." in run.out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in run.out
    assert ends_with_done(run.out)
    [line] = result_lines(run.log)
    assert re.fullmatch(r"RESULT\|PASS\|device=0000:01:00\.0\|profile=Quick\|bytes=169869312\|errors=0\|seconds=\d+\.\d\d",
                        line)
    assert released_everything(fake_drivers)
    # Step 1 depends on the machine's own adapters; everything after it does not.
    check_golden("fake_clean_run.txt", run.out[run.out.index("[2/7]") :])


def test_stuck_bit_fails_with_the_bit_offsets_and_mask(tamsic, fake_gpu):
    # Bit 20 held at 0 over 1024 words from 1 MiB on.
    cuda = ONE_CARD + f"stuck_bit = 20 0 {MIB} 4096\n"
    run = tamsic.run(input=QUICK_RUN, env=fake_gpu(cuda=cuda, nvml=ONE_CARD_NVML))
    assert run.rc == 0
    out = run.out
    assert "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED" in out
    # Ones and 0x55555555 write the bit at 1.
    assert "    word bit 20  stuck at 0  (2048 events)" in out
    assert ("    @ 0x0000000000100000  (0.001 GiB)   expected 0xFFFFFFFF   read 0xFFEFFFFF   xor 0x00100000"
            in out)
    assert "    0x00100000  bit 20       2048 occurrence(s)" in out
    assert "    0x100000-0x100FFF  (4.00 KiB at 1.00 MiB)  2048 wrong words\n" in out
    assert "  Suggested next steps" in out
    [line] = result_lines(run.log)
    assert line.startswith("RESULT|FAIL|device=0000:01:00.0|profile=Quick|bytes=169869312|errors=2048|seconds=")
    report = out[out.index(" Diagnostic run") : out.index("  Log file")]
    check_golden("fake_stuck_bit_report.txt", report)


UNITS = {"B": 1, "KiB": 1024, "MiB": MIB, "GiB": GIB, "TiB": 1024 * GIB}


def rates(out, prefix):
    """Bytes per second of each detail line that starts with `prefix`."""
    found = re.findall(rf"^      {re.escape(prefix)} in .* \((\d+\.\d\d) (B|KiB|MiB|GiB|TiB)/s\)$", out, re.M)
    return [float(value) * UNITS[unit] for value, unit in found]


def test_timing_lines_show_the_work_of_the_device(tamsic, fake_gpu):
    # The fake queues fills and copies the way the driver does; with a device
    # of 2 GiB/s no line may claim more (a copy reads and writes: 1 GiB/s).
    # The link is eight times slower, as a card's is.
    cuda = ONE_CARD + f"device_bandwidth = {2 * GIB}\nlink_rate = {GIB // 4}\n"
    run = tamsic.run(input=b"\n\n2\ny\n\n\n", env=fake_gpu(cuda=cuda, nvml=ONE_CARD_NVML))
    assert run.rc == 0
    wrote = rates(run.out, "wrote 162.00 MiB")
    copied = rates(run.out, "device-side copy of 81.00 MiB")
    assert len(wrote) == len(copied) == 12, run
    assert max(wrote) <= 2.2 * GIB, run
    assert max(copied) <= 1.1 * GIB, run


# Answers: a Quick run; then "Choose a different GPU", the same card, 90 %,
# Quick and start (the checklist was confirmed), and exit.
QUICK_THEN_AGAIN = b"\n\n1\ny\n\n3\n\n\n1\n\n\n"


def test_failed_fill_is_told_by_the_fill_and_the_card_stays_usable(tamsic, fake_gpu, fake_drivers):
    # The third fill (the residency check's first slice, after its lead fill
    # of the whole buffer) fails on the device, after cuMemsetD32 has returned.
    cuda = ONE_CARD + "fail_work = cuMemsetD32 719 3\n"
    run = tamsic.run(input=QUICK_THEN_AGAIN, env=fake_gpu(cuda=cuda, nvml=ONE_CARD_NVML))
    assert run.rc == 0
    out = run.out
    # The fills are queued back to back and their failure shows at the first
    # wait after it: the check names every slice not yet seen done.
    assert ("  Failure ................ checking residency, offsets 0x0000000000000000 to 0x000000000A200000: "
            "fill on the device (cuMemsetD32) failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)\n") in out
    assert "cuMemcpyDtoH" not in out
    assert "  RESULT: ERROR  --  the test could not complete" in out
    assert out.count("* 0    0000:01:00.0     24.00 GiB   no") == 2  # listed again afterwards
    assert [line.split("|")[1] for line in result_lines(run.log)] == ["ERROR", "PASS"]
    assert ends_with_done(out)
    assert released_everything(fake_drivers)



# A second read of the failing chunks tells how the words were wrong, and
# the advice follows what it found. The
# flaky bit flips one word in a million on its way back, so a flipped word
# is almost surely right when read again (and the fake's draws are seeded).
@pytest.mark.parametrize(
    "fault, second_read, step",
    [
        (f"stuck_bit = 20 0 {MIB} 4096", r"2048 stored, 0 read-only, 0 changing",
         "    5. Data lines stuck at one level: a defect on fixed data lines."),
        ("flaky_bit = 7 0.000001 0 0", r"0 stored, [1-9]\d* read-only, 0 changing",
         "    5. The memory held the right data: the fault is on the way out of it."),
        (f"dead_region = {MIB} 4096", r"0 stored, 0 read-only, 4096 changing",
         "    5. Dead memory: the memory chip behind that region holds no data."),
    ],
    ids=["stuck", "flaky", "dead"],
)
def test_second_read_tells_stored_from_read_errors(tamsic, fake_gpu, fault, second_read, step):
    run = tamsic.run(input=QUICK_RUN, env=fake_gpu(cuda=ONE_CARD + fault + "\n", nvml=ONE_CARD_NVML))
    assert run.rc == 0
    out = run.out.replace("\r\n", "\n")
    assert "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED" in out
    assert re.search(r"^  Second read \.+ " + second_read + "$", out, re.M), out
    assert step in out
    # The error map shows a fault 1 MiB in, in the first cell of 2.53 MiB, as
    # one mark, and flips spread over the buffer as many; the log holds it.
    [cells] = re.findall(r"^    \|([.:+#]{64})\|$", out, re.M)
    if "flaky" in fault:
        assert 64 - cells.count(".") >= 16, cells
    else:
        assert cells == "#" + "." * 63
    assert "    |" + cells + "|" in run.log

def test_refused_allocations_step_down(tamsic, fake_gpu):
    # 300 MiB free: 270 MiB and 229.5 MiB are refused, 195.07 MiB fits.
    cuda = f"device = {CARD} | 0000:01:00.0 | {24 * GIB} | {300 * MIB}\nalloc_ceiling = {200 * MIB}\n"
    run = tamsic.run(input=QUICK_RUN, env=fake_gpu(cuda=cuda, nvml=ONE_CARD_NVML))
    assert run.rc == 0
    lines = run.out.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("  Allocation of 270.00 MiB failed: "))
    assert lines[start + 1] == "  Retrying with 229.50 MiB ..."
    assert lines[start + 2].startswith("  Allocation of 229.50 MiB failed: ")
    assert lines[start + 3] == "  Retrying with 195.07 MiB ..."
    assert lines[start + 4] == "  Locked 195.07 MiB of VRAM for testing."
    [line] = result_lines(run.log)
    assert line.startswith("RESULT|PASS|device=0000:01:00.0|profile=Quick|bytes=204550144|errors=0|")


REFUSE_ALL = f"device = {CARD} | 0000:01:00.0 | {24 * GIB} | {300 * MIB}\nalloc_ceiling = 1\n"


@pytest.mark.parametrize(
    "answers, runs, ending",
    [
        # No at the retry question ends the wizard.
        (QUICK_RUN[:-1] + b"n\n", 1, None),
        # Yes reviews the same card again (no checklist); then the input ends
        # at the second retry question, and the wizard leaves.
        (QUICK_RUN[:-1] + b"y\n\n\n\n", 2, "  Standard input has ended - leaving the wizard."),
    ],
)
def test_every_allocation_refused_asks_to_try_again(tamsic, fake_gpu, fake_drivers, answers, runs, ending):
    run = tamsic.run(input=answers, env=fake_gpu(cuda=REFUSE_ALL, nvml=ONE_CARD_NVML))
    assert run.rc == 0
    out = run.out
    # 270, 229.5, 195.07, 165.81 and 140.94 MiB are tried; 85 % of the last
    # is under 128 MiB, so the floor itself is tried last.
    assert out.count("  Allocation of ") == 6 * runs
    assert out.count("  Retrying with ") == 5 * runs
    assert out.count("  Could not allocate GPU memory - the test was not started.\n"
                     "  Try a smaller percentage of free VRAM, or close other GPU applications.\n"
                     "  Try again with different settings? [Y/n]: ") == runs
    assert out.count("[3/7] Reviewing GPU status") == runs
    assert out.count("[6/7] Bench safety checklist") == 1
    assert "Diagnostic run" not in out
    if ending:
        assert ending in out
    assert ends_with_done(out)
    assert result_lines(run.log) == []
    assert released_everything(fake_drivers)


# Texts that name the system's own tools: Windows keeps its wording, Linux
# points at its counterparts.
SYSTEM_TEXTS = {
    "windows": {
        "display": "  Windows will not let the tool allocate most of its VRAM, and the screen may",
        "not usable": "  Those cards most likely failed initialisation (Device Manager: Code 43).",
        "no device": "  A card that shows up in Device Manager but not here usually failed driver\n"
                     "  initialisation (Windows error Code 43 / 'RmInitAdapter failed').",
    },
    "linux": {
        "display": "  The desktop keeps much of its VRAM out of the tool's reach, and the screen may",
        "not usable": "  Those cards most likely failed initialisation (see 'nvidia-smi -q' and sudo dmesg).",
        "no device": "  A card that 'lspci' lists but CUDA cannot use usually failed driver\n"
                     "  initialisation (kernel log, sudo dmesg: 'RmInitAdapter failed').",
    },
}

def test_display_warning_for_a_card_that_drives_a_display(tamsic, fake_gpu):
    nvml = ONE_CARD_NVML.replace("display_active = 0", "display_active = 1")
    env = fake_gpu(cuda=ONE_CARD, nvml=nvml)
    run = tamsic.run(input=b"\ny\n\n1\ny\n\n\n", env=env)
    assert run.rc == 0
    assert "* 0    0000:01:00.0     24.00 GiB   yes" in run.out
    assert ("  WARNING: this GPU is driving a display right now.\n"
            + SYSTEM_TEXTS[tamsic.platform]["display"] + "\n"
            "  stutter, blank or recover the driver mid-test. A secondary GPU with no display\n"
            "  cable attached is the supported configuration.\n\n"
            "  Test this GPU anyway? [y/N]: ") in run.out
    assert "  Display attached ....... yes (not recommended)" in run.out
    assert len(result_lines(run.log)) == 1

    # The only card drives a display: declining with no input left would
    # offer the same card again, so the wizard leaves.
    run = tamsic.run(input=b"\n", env=env)
    assert run.rc == 0
    assert run.out.count("  WARNING: this GPU is driving a display right now.") == 1
    assert "  Standard input has ended - leaving the wizard." in run.out
    assert "[3/7]" not in run.out
    assert ends_with_done(run.out)


def test_nvml_sees_more_gpus_than_cuda(tamsic, fake_gpu):
    nvml = (ONE_CARD_NVML + "device = NVIDIA GeForce RTX 3080 | 00000000:02:00.0\n"
            "device =  | 00000000:03:00.0\n")
    run = tamsic.run(input=b"2\n", env=fake_gpu(cuda=ONE_CARD, nvml=nvml))
    assert run.rc == 0
    assert ("\n  Note: the driver knows about 3 GPU(s) but CUDA can only use 1.\n"
            "  Not usable: NVIDIA GeForce RTX 3080, bus 00000000:03:00.0\n"
            + SYSTEM_TEXTS[tamsic.platform]["not usable"] + "\n") in run.out


def test_no_device_usable_by_cuda(tamsic, fake_gpu):
    run = tamsic.run(input=b"", env=fake_gpu(cuda="driver_version = 12040\n", nvml=None))
    assert run.rc == 2
    assert "  GPU telemetry (NVML) ... not available (temperature/fan data will be missing)" in run.out
    assert ("\n  No NVIDIA GPU is usable by CUDA.\n"
            "  no CUDA-capable devices reported by the driver\n\n"
            + SYSTEM_TEXTS[tamsic.platform]["no device"] + "\n") in run.out
    assert "  What would you like to do?" in run.out


def test_review_failures_lead_to_the_after_review_menu(tamsic, fake_gpu):
    cases = [
        # No context can be made on the card.
        (ONE_CARD + "fail = cuDevicePrimaryCtxRetain 2 every\nfail = cuCtxCreate 2 every\n",
         "  Could not query the selected GPU: could not create a CUDA context on the selected GPU\n\n"),
        # 4096 bytes short of the 128 MiB minimum.
        # (127.996 MiB, which the two decimals show as 128.00 MiB).
        (f"device = {CARD} | 0000:01:00.0 | {GIB} | {128 * MIB - 4096}\n",
         "\n  Only 128.00 MiB of VRAM is free - not enough to run the test.\n"
         "  Close other GPU applications (browsers, games, CUDA jobs) and try again.\n\n"),
        # More than 128 MiB free, but even 95 % of it is under the floor.
        (f"device = {CARD} | 0000:01:00.0 | {GIB} | {130 * MIB}\n",
         "\n  Only 130.00 MiB of VRAM is free - not enough to run the test.\n"
         "  Close other GPU applications (browsers, games, CUDA jobs) and try again.\n\n"),
    ]
    for cuda, failure in cases:
        # Without NVML the display state is unknown: the card needs a Yes.
        run = tamsic.run(input=b"\ny\n", env=fake_gpu(cuda=cuda, nvml=None))
        assert run.rc == 0
        assert failure + "  What would you like to do?\n   1) Choose settings again\n" in run.out
        assert "[4/7]" not in run.out
        assert ends_with_done(run.out)


def test_a_share_under_the_floor_names_the_share_that_fits(tamsic, fake_gpu, fake_drivers):
    # 150 MiB free: 80 % (120 MiB) is under the 128 MiB floor, 90 % is not.
    cuda = f"device = {CARD} | 0000:01:00.0 | {GIB} | {150 * MIB}\n"
    # Without NVML the display state is unknown: the card needs a Yes.
    run = tamsic.run(input=b"\ny\n1\n1\ny\n\n", env=fake_gpu(cuda=cuda, nvml=None))
    assert run.rc == 0
    assert ("  Could not allocate GPU memory - the test was not started.\n"
            "  Choose 90% of free VRAM or more - the test needs at least 128.00 MiB.\n"
            "  Try again with different settings? [Y/n]: \n") in run.out
    assert "smaller percentage" not in run.out
    assert fake_drivers.cuda_report()["live_allocations"] == 0


def test_unknown_display_state_and_a_checklist_per_card(tamsic, fake_gpu):
    cuda = ONE_CARD + f"device = NVIDIA GeForce RTX 3080 | 0000:02:00.0 | {10 * GIB} | {160 * MIB}\n"
    # Without NVML the last card is recommended, and nothing tells whether
    # either card drives a display: each choice asks "Test this GPU anyway?".
    # Card 0 Quick, run again, then a different GPU (card 1) with the same
    # settings and its own checklist, start, exit.
    answers = b"1\ny\n\n1\ny\n\n1\n3\n2\ny\n\n\ny\n\n4\n"
    run = tamsic.run(input=answers, env=fake_gpu(cuda=cuda, nvml=None))
    assert run.rc == 0
    assert "* 1    0000:02:00.0     10.00 GiB   unknown  unknown      NVIDIA GeForce RTX 3080" in run.out
    assert "  Display attached ....... unknown" in run.out
    assert run.out.count("  CAUTION: cannot tell whether this GPU drives a display.\n") == 2
    assert "WARNING" not in run.out
    assert run.out.count("[6/7] Bench safety checklist") == 2
    assert run.out.count("[3/7] Reviewing GPU status") == 2
    assert [line.split("|")[1:5] for line in result_lines(run.log)] == [
        ["PASS", "device=0000:01:00.0", "profile=Quick", "bytes=169869312"],
        ["PASS", "device=0000:01:00.0", "profile=Quick", "bytes=169869312"],
        ["PASS", "device=0000:02:00.0", "profile=Quick", "bytes=150994944"],
    ]


def test_broken_driver_then_a_rescan_finds_the_card(linux_tamsic, fake_drivers):
    """cuInit fails at first; the card is fixed while the menu waits, and the
    re-scan loads the driver afresh and goes on to GPU selection. (Through a
    pseudo-terminal, so Linux only: Wine's console adds its own codes.)"""
    env = fake_drivers.environment(cuda=ONE_CARD + "fail = cuInit 3 every\n", nvml=ONE_CARD_NVML)
    child = linux_tamsic.spawn(env=env)
    try:
        child.expect("NVIDIA CUDA driver ..... NOT AVAILABLE")
        child.expect("cuInit failed: ")
        child.expect("Things worth checking:|None of the display adapters above is an NVIDIA card")
        child.expect(r"Select \[1-3, Enter = 3\]: ")
        config = fake_drivers.folder / "fake_cuda.conf"
        config.write_text(config.read_text(encoding="utf-8").replace("fail = cuInit 3 every\n", ""),
                          encoding="utf-8")
        child.sendline("1")
        child.expect(r"\[1/7\] Checking the environment")
        child.expect(r"NVIDIA CUDA driver \.\.\.\.\. CUDA 12\.4")
        child.expect(r"\[2/7\] Selecting the GPU under test")
        child.expect(r"Select \[1-2, Enter = 1\]: ")
        child.sendline("2")
        child.expect("Done.")
        child.expect(pexpect.EOF)
    finally:
        child.close()
    assert child.exitstatus == 0


# A card with ECC memory: snapshots are taken at the environment check, the
# status review, and before and after the sweep, so the fourth look at a
# figure is the one after the run.
HEALTHY_ECC_NVML = ONE_CARD_NVML + """retired_pages_single_bit = 1
retired_pages_double_bit = 0, 0, 0, 1
retired_pages_pending = 0, 0, 0, 1
remapped_rows_corrected = 2
remapped_rows_uncorrected = 0
remapped_rows_pending = 0
remapped_rows_failure = 0
ecc_aggregate_corrected = 12
ecc_aggregate_uncorrected = 0
"""


@pytest.mark.parametrize(
    "nvml, review_lines, report_lines",
    [
        (HEALTHY_ECC_NVML,
         ["  Retired pages .......... 1 single-bit, 0 double-bit",
          "  Remapped rows .......... 2 corrected, 0 uncorrected",
          "  ECC errors (lifetime) .. 12 corrected, 0 uncorrected"],
         ["  Retired pages .......... 1 single-bit / 0 double-bit  ->  1 / 1, retirement pending"
          "  (changed during the run)",
          "  Remapped rows .......... 2 corrected / 0 uncorrected  ->  2 / 0",
          "  ECC errors (lifetime) .. 12 corrected / 0 uncorrected  ->  12 / 0"]),
        (ONE_CARD_NVML, [], []),
    ],
    ids=["ecc-card", "no-support"],
)
def test_memory_health_from_the_card(tamsic, fake_gpu, nvml, review_lines, report_lines):
    run = tamsic.run(input=QUICK_RUN, env=fake_gpu(cuda=ONE_CARD, nvml=nvml))
    assert run.rc == 0
    out = run.out.replace("\r\n", "\n")
    review = out[out.index("[3/7]") : out.index("[4/7]")]
    report = out[out.index(" Diagnostic run") : out.index("  Log file")]
    assert [line for line in review.split("\n") if line.startswith(("  Retired", "  Remapped", "  ECC errors (l"))] \
        == review_lines
    assert [line for line in report.split("\n") if line.startswith(("  Retired", "  Remapped", "  ECC errors (l"))] \
        == report_lines
    # The log holds what the console showed.
    for line in review_lines + report_lines:
        assert line in run.log


# Wine's DXGI under a virtual display lists one adapter, "NVIDIA GeForce GTX
# 470", with one monitor and the LUID 0x3f0 (Wine 8; a tiny DXGI probe showed
# the same id in every fresh prefix).
WINE_ADAPTER = "NVIDIA GeForce GTX 470"
WINE_ADAPTER_LUID = "0x3f0"


@pytest.mark.parametrize("luids, displays", [
    # The driver gives no LUID: both cards share the adapter's name.
    ("", ["yes", "yes"]),
    # The driver gives LUIDs: only the card whose LUID DXGI lists drives the
    # display; the other one is not in DXGI's list, so nothing tells.
    (f"luid = 0 0x00000001000004d2\nluid = 1 {WINE_ADAPTER_LUID}\n", ["unknown", "yes"]),
])
def test_twin_cards_are_told_apart_by_luid(tamsic, fake_gpu, luids, displays):
    if tamsic.platform != "windows" or not os.environ.get("DISPLAY"):
        pytest.skip("needs DXGI with a display: the exe under Wine and xvfb")
    cuda = (f"device = {WINE_ADAPTER} | 0000:01:00.0 | {GIB} | {180 * MIB}\n"
            f"device = {WINE_ADAPTER} | 0000:02:00.0 | {GIB} | {180 * MIB}\n" + luids)
    run = tamsic.run(input=b"3\n", env=fake_gpu(cuda=cuda, nvml=None))
    assert run.rc == 0
    assert f"1         {WINE_ADAPTER}\n" in run.out, run.out
    for index, display in enumerate(displays):
        assert re.search(rf"^. {index}    0000:0{index + 1}:00\.0     1\.00 GiB    {display} +unknown", run.out, re.M), run.out
