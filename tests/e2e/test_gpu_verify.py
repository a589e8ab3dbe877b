"""Verifying on the GPU. The device path screens and the host path reports,
so a run's report is the same whichever path verified it, apart from the
line that names the path; every way the device path can be refused ends on
the host path, with the reason shown in one line."""

import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import check_golden, normalise, result_lines

MIB = 1024 * 1024
GIB = 1024 * MIB

CARD = "NVIDIA GeForce RTX 3090"
# 90 % of 180 MiB free: 162 MiB under test. Bit 20 held at 1 over 1024 words
# from 1 MiB on, bit 3 held at 1 from 100 MiB to the end.
FAULTY_CARD = (f"device = {CARD} | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\ndriver_version = 12040\n"
               f"stuck_bit = 20 1 {MIB} 4096\nstuck_bit = 3 1 {100 * MIB} 0\n")
NVML = f"driver_version = 550.54.14\ndevice = {CARD} | 00000000:01:00.0\ntemperature = 45\ndisplay_active = 0\n"
# Answers: GPU (Enter), 90 % (Enter), Quick, checklist, start, after-run menu.
QUICK_RUN = b"\n\n1\ny\n\n\n"

LAUNCH_FAILED = "CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)"
PROVED = "verifying on the GPU: its kernels found every planted fault"

# Variant, settings, what the report says verified, and the lines that say
# which path verified (up to their end or an offset).
CASES = {
    "kernels proved": ("cuda", "", "GPU", PROVED),
    "driver without modules": (
        "cuda-no-modules", "", "host",
        "verifying on the host: the driver does not offer device kernels (cuModuleLoadData, cuLaunchKernel)"),
    "JIT refused": (
        "cuda", "jit_refuse = ptxas fatal   : Unsupported .version 6.0\n", "host",
        "verifying on the host: cuModuleLoadDataEx failed: CUDA_ERROR_INVALID_PTX (a PTX JIT compilation failed): "
        "ptxas fatal   : Unsupported .version 6.0"),
    "launches fail": (
        "cuda", "fail = cuLaunchKernel 719 every\n", "host",
        "verifying on the host: a GPU kernel failed: cuLaunchKernel failed: CUDA_ERROR_LAUNCH_FAILED "
        "(unspecified launch failure)"),
    "kernel blind past 64 MiB": (
        "cuda", f"twin_blind_from = {64 * MIB}\n", "host",
        "verifying on the host: the GPU verify kernel missed a planted fault at offset 0x"),
    # A kernel that fails on the device breaks the context: the program takes
    # a fresh one and writes the pass again for the host path.
    "kernel fails on the device in the proof": (
        "cuda", "fail_work = cuLaunchKernel 719 1\n", "host",
        "verifying on the host: a GPU kernel failed: cuCtxSynchronize failed: " + LAUNCH_FAILED),
    # The proof screens the whole buffer once (its planted words are far
    # from 50 MiB), so the second launch over 50 MiB is the pass's screen.
    "kernel fails on the device in the pass": (
        "cuda", f"kernel_fails_over = {50 * MIB + 12} 2\n", "host",
        (PROVED, "verifying on the host: the GPU verify kernel failed: cuCtxSynchronize failed: " + LAUNCH_FAILED)),
}


@pytest.mark.parametrize("case", list(CASES))
def test_every_path_gives_the_host_paths_report(tamsic, fake_drivers, case):
    variant, settings, verified_on, reasons = CASES[case]
    reasons = reasons if isinstance(reasons, tuple) else (reasons,)
    env = fake_drivers.environment(cuda=FAULTY_CARD + settings, nvml=NVML, cuda_variant=variant)
    run = tamsic.run(input=QUICK_RUN, env=env)
    assert run.rc == 0
    out = run.out.replace("\r\n", "\n")
    path_lines = [line for line in out.split("\n") if line.startswith("      verifying on the ")]
    assert len(path_lines) == len(reasons), path_lines
    for line, reason in zip(path_lines, reasons):
        assert line.startswith("      " + reason), path_lines
    assert f"  Verified on ............ {verified_on}\n" in out
    [line] = result_lines(run.log)
    assert line.startswith("RESULT|FAIL|device=0000:01:00.0|profile=Quick|bytes=169869312|errors=")

    check_golden("gpu_verify_report.txt", report_of(out, verified_on))
    cuda = fake_drivers.cuda_report()
    assert (cuda["live_allocations"], cuda["live_contexts"], cuda["live_modules"]) == (0, 0, 0)


def report_of(out, verified_on):
    """The report of a run, from its heading to the log file's line, without
    the line that names the path and with its times masked."""
    out = out.replace("\r\n", "\n")
    report = out[out.index(" Diagnostic run"):out.index("  Log file")]
    line = f"  Verified on ............ {verified_on}\n"
    assert line in report
    return normalise(report.replace(line, ""))


# A dead chip reads unrelated words, new on every read; a flaky data line
# flips a bit on some reads. Both paths must read back the same words.
FAULTS = {
    "dead region": f"dead_region = {40 * MIB} {MIB} 5\n",
    "flaky bit": f"flaky_bit = 11 0.5 {70 * MIB} 4096 9\n",
    "stuck, dead and flaky": (f"stuck_bit = 20 1 {MIB} 4096\ndead_region = {40 * MIB + 4096} {3 * 4096} 5\n"
                              f"flaky_bit = 2 0.001 {64 * MIB} {16 * MIB} 9\n"),
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_dead_regions_and_flaky_bits_give_the_same_report_on_either_path(tamsic, fake_drivers, fault):
    card = FAULTY_CARD.split("stuck_bit")[0] + FAULTS[fault]
    reports = {}
    for variant, verified_on in [("cuda", "GPU"), ("cuda-no-modules", "host")]:
        env = fake_drivers.environment(cuda=card, nvml=NVML, cuda_variant=variant)
        run = tamsic.run(input=QUICK_RUN, env=env)
        assert run.rc == 0
        assert "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED" in run.out
        reports[variant] = report_of(run.out, verified_on)
    assert reports["cuda"] == reports["cuda-no-modules"]
