"""A GPU context that cannot be trusted: a kernel fault whose restart is not
confirmed ends the run with the advice to verify on the host, and --verify
host then tests the card without any kernel; a context refused in an
exclusive compute mode names that cause; and the card's identity comes from
NVML's device with the same UUID, whatever the bus ids say."""
import json
import pathlib

import jsonschema

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import result_lines

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
NVML = "driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\ndisplay_active = 0\n"
QUICK = ("--run", "--profile", "quick", "--json", "r.json")
# The first kernel faults on the card, and after the restart the card loses
# what it is given.
NEVER_BACK = "fail_work = cuLaunchKernel 719 1\nfills_lost_after_fault = 1\n"
ADVICE = "  Test the card again with host verification (--verify host): it runs no GPU kernel.\n"


def json_report(program):
    data = json.loads((program.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    return data


def test_an_unconfirmed_restart_advises_host_verification_which_then_tests_the_card(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD + NEVER_BACK, nvml=NVML)
    run = tamsic.run(*QUICK, env=env)
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 3, out
    assert ("  Failure ................ the GPU could not be started afresh after its kernel failed: the fresh "
            "context read back 65536 of 65536 words wrong after a fill\n" + ADVICE) in out
    [line] = result_lines(run.log)
    assert line.startswith("RESULT|ERROR|device=0000:01:00.0|")
    data = json_report(tamsic)
    assert (data["verdict"], data["restart_unconfirmed"], data["settings"]["verify"]) == ("ERROR", True, "auto")
    cuda = fake_drivers.cuda_report()
    assert (cuda["live_allocations"], cuda["live_contexts"], cuda["live_modules"]) == (0, 0, 0)
    assert cuda["calls.cuDevicePrimaryCtxReset"] == 1

    run = tamsic.run(*QUICK, "--verify", "HOST", env=env)
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 0, out
    assert "      verifying on the host, as asked: no GPU kernel runs\n" in out
    assert "  Verified on ............ host\n" in out and ADVICE not in out
    [line] = result_lines(run.log)
    assert line.startswith("RESULT|PASS|device=0000:01:00.0|")
    data = json_report(tamsic)
    assert (data["verdict"], data["restart_unconfirmed"], data["settings"]["verify"]) == ("PASS", False, "host")
    cuda = fake_drivers.cuda_report()
    assert "calls.cuLaunchKernel" not in cuda and cuda["live_contexts"] == 0


def test_a_confirmed_restart_goes_on_on_the_host(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD + "fail_work = cuLaunchKernel 719 1\n", nvml=NVML)
    run = tamsic.run(*QUICK, env=env)
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 0, out
    assert "  Verified on ............ host\n" in out and ADVICE not in out
    assert fake_drivers.cuda_report()["calls.cuDevicePrimaryCtxReset"] == 1


def test_verify_gpu_ends_the_run_rather_than_falling_back(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD + "fail = cuLaunchKernel 719 every\n", nvml=NVML)
    run = tamsic.run(*QUICK, "--verify", "gpu", env=env)
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 3, out
    assert ("  Failure ................ verifying on the GPU was required, but a GPU kernel failed: cuLaunchKernel "
            "failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)\n") in out
    assert "verifying on the host" not in out
    assert fake_drivers.cuda_report()["live_contexts"] == 0


def test_a_bad_verify_value_is_refused(tamsic, fake_drivers):
    run = tamsic.run("--run", "--verify", "cpu", env=fake_drivers.environment(cuda=CARD, nvml=NVML))
    assert run.rc == 2
    assert "--verify takes gpu, host or auto, not 'cpu' - see '" in run.err


def test_a_context_refused_in_exclusive_mode_names_the_cause(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD + "compute_mode = 0 3\nheld_elsewhere = 0\n", nvml=NVML)
    run = tamsic.run("--run", "--profile", "quick", env=env)
    assert run.rc == 2
    assert ("could not create a CUDA context on the selected GPU: the GPU is in exclusive-process compute mode and "
            "another process holds it - close that process, or set the default compute mode (nvidia-smi -c 0)"
            ) in run.out.replace("\r\n", "\n")


UUID_A = "GPU-aaaaaaaa-0000-1111-2222-333333333333"
UUID_B = "GPU-bbbbbbbb-0000-1111-2222-333333333333"


def test_the_card_is_paired_by_uuid_and_a_mig_instance_is_named(tamsic, fake_drivers):
    # CUDA's card at 01:00.0 is NVML's card B, listed at 41:00.0; NVML's card
    # at 01:00.0 is another one with MIG on.
    cuda = CARD + f"uuid = 0 {UUID_B}\n"
    nvml = ("driver_version = 550.54.14\n"
            f"device = NVIDIA A100 | 00000000:01:00.0\ntemperature = 81\ndisplay_active = 0\nuuid = {UUID_A}\n"
            "mig_mode = 1\n"
            f"device = NVIDIA GeForce RTX 3090 | 00000000:41:00.0\ntemperature = 45\ndisplay_active = 0\n"
            f"uuid = {UUID_B}\nserial = 1324021012345\nvbios = 94.02.42.00.A1\npart_number = 900-1G133-2530-000\n")
    run = tamsic.run(*QUICK, env=fake_drivers.environment(cuda=cuda, nvml=nvml))
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 0, out
    identity = (f"  Card UUID .............. {UUID_B}\n  Serial number .......... 1324021012345\n"
                "  VBIOS version .......... 94.02.42.00.A1\n  Board part number ...... 900-1G133-2530-000\n")
    assert "  PCI address ............ 0000:01:00.0\n" + identity in out  # the review
    assert "]\n" + identity + "  Test profile" in out  # the report
    assert "  Temperature ............ 45 C\n" in out
    assert json_report(tamsic)["device"]["identity"] == {
        "uuid": UUID_B, "serial": "1324021012345", "vbios_version": "94.02.42.00.A1",
        "board_part_number": "900-1G133-2530-000"}

    # The same card seen as a MIG instance of NVML's card at 01:00.0.
    instance = "GPU-12345678-9abc-def0-1234-56789abcdef0"
    run = tamsic.run(*QUICK, env=fake_drivers.environment(cuda=CARD + f"uuid = 0 {instance}\n", nvml=nvml))
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 0, out
    assert ("  Device type ............ MIG instance\n"
            "  Instance UUID .......... MIG-12345678-9abc-def0-1234-56789abcdef0\n"
            f"  Card UUID .............. {UUID_A}\n") in out
    assert json_report(tamsic)["device"]["identity"] == {
        "uuid": UUID_A, "kind": "MIG instance", "instance_uuid": "MIG-12345678-9abc-def0-1234-56789abcdef0"}
