"""Faults the card signals itself are findings: an uncorrectable ECC error
answered by the driver, a GPU that stops responding, and the card's own ECC
records rising during a run end it as FAIL (exit status 1), with a failure
line that names the stage, the pass and the offsets, in the report and the
JSON report; corrected errors rising only warn."""
import json
import pathlib
import re

import jsonschema
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import result_lines

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
TESTED = 169869312  # 90 % of 180 MiB free
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
NVML = ("driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\n"
        "temperature = 45\ndisplay_active = 0\n")
ECC_AT = 64 * MIB
ECC_TEXT = "CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)"


class Case:
    def __init__(self, cuda="", nvml="", variant="cuda", kind=None, stage=None, offsets=None, rc=1,
                 verdict="FAIL", warning=None, lost=False, findings=(), console=None):
        self.cuda, self.nvml, self.variant = cuda, nvml, variant
        self.kind, self.stage, self.offsets = kind, stage, offsets
        self.rc, self.verdict, self.warning, self.lost = rc, verdict, warning, lost
        self.findings, self.console = findings, console


def remapped_rows(corrected="0", uncorrected="0", pending="0"):
    """The card's remapped rows as the fake NVML reads them (all four figures)."""
    return (f"remapped_rows_corrected = {corrected}\nremapped_rows_uncorrected = {uncorrected}\n"
            f"remapped_rows_pending = {pending}\nremapped_rows_failure = 0\n")


# The unattended run looks at NVML four times: the environment check, the
# status review, before the sweep and after it; a list makes a figure change
# between the last two.
CASES = {
    "ECC error on a read, host path": Case(
        cuda=f"ecc_uncorrectable = {ECC_AT} 4096\n", variant="cuda-no-modules", kind="ecc_uncorrectable",
        stage="reading back", offsets="around"),
    "ECC error on a read, GPU path": Case(
        cuda=f"ecc_uncorrectable = {ECC_AT} 4096\n", kind="ecc_uncorrectable", stage="proving the GPU screen",
        offsets="around"),
    "ECC error on a fill": Case(
        cuda=f"ecc_uncorrectable = {ECC_AT} 4096 all\n", variant="cuda-no-modules", kind="ecc_uncorrectable",
        stage="filling", offsets=(0, TESTED)),
    # The second event marks the end of the residency check's first slice.
    "GPU falls off the bus in the residency check": Case(
        cuda="gpu_lost = cuEventRecord 2\n", kind="gpu_lost", stage="checking residency", offsets=(0, 4 * MIB),
        lost=True),
    "GPU falls off the bus": Case(
        cuda="gpu_lost = cuMemcpyDtoHAsync 10\n", variant="cuda-no-modules", kind="gpu_lost",
        stage="reading back", lost=True),
    "uncorrected count rises in a clean run": Case(
        nvml="ecc_corrected = 0\necc_uncorrected = 0, 0, 0, 2\n", kind="card_ecc",
        findings=["uncorrected ECC errors (driver session) rose from 0 to 2 during the run"]),
    "corrected count rises in a clean run": Case(
        nvml="ecc_corrected = 4, 4, 4, 9\necc_uncorrected = 0\n", rc=0, verdict="PASS",
        warning="corrected ECC errors (driver session) rose from 4 to 9 during the run"),
    "rows remapped for correctable errors rise in a clean run": Case(
        nvml=remapped_rows(corrected="0, 0, 0, 2"), rc=0, verdict="PASS",
        warning="rows remapped for correctable errors rose from 0 to 2 during the run",
        console="  Remapped rows .......... 0 corrected / 0 uncorrected  ->  2 / 0  (changed during the run)\n"),
    "a remapping for an uncorrectable error turns pending": Case(
        nvml=remapped_rows(uncorrected="0, 0, 0, 1", pending="0, 0, 0, 1"), kind="card_ecc",
        findings=["rows remapped for uncorrectable errors rose from 0 to 1 during the run",
                  "a row remapping is pending after the run"]),
}


@pytest.mark.parametrize("name", list(CASES))
def test_signalled_faults_are_findings(tamsic, fake_drivers, name):
    case = CASES[name]
    marker = ""
    if case.lost:
        marker = f"lost_marker = {fake_drivers.lost_marker()}\n"
    env = fake_drivers.environment(cuda=CARD + case.cuda + marker, nvml=NVML + case.nvml + marker,
                                   cuda_variant=case.variant)
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", env=env)
    assert run.rc == case.rc, run
    [line] = result_lines(run.log)
    assert line.startswith(f"RESULT|{case.verdict}|device=0000:01:00.0|profile=Quick|bytes={TESTED}|errors=0|")
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    assert data["verdict"] == case.verdict
    out = run.out.replace("\r\n", "\n")

    if case.kind is None:
        assert data["hardware_faults"] == [] and data["failure"] is None
    else:
        faults = data["hardware_faults"]
        assert {f["kind"] for f in faults} == {case.kind}
        assert data["failure"] == faults[0]["text"]
        assert all(f["text"] in out for f in faults)  # the report's "Hardware fault" fields
        assert "  RESULT: FAIL  --  THE CARD SIGNALLED A HARDWARE FAULT" in out
        if case.kind == "card_ecc":
            assert [f["text"] for f in faults] == ["the card's own ECC found errors: " + f for f in case.findings]
            assert {(f["code"], f["stage"], f["pass"], f["offsets"]) for f in faults} == {(None, None, None, None)}
        else:
            [fault] = faults
            assert (fault["stage"], fault["pass"]) == (case.stage, 1)
            assert re.search(rf"while {case.stage} in pass 1 \(all zeros \(0x00000000\)\), offsets 0x[0-9A-F]{{16}} "
                             r"to 0x[0-9A-F]{16}: ", fault["text"]), fault["text"]
            first, end = fault["offsets"]["first"], fault["offsets"]["end"]
            if case.offsets == "around":
                assert first <= ECC_AT < end, fault
            elif case.offsets:
                assert (first, end) == case.offsets
            if case.kind == "ecc_uncorrectable":
                assert fault["code"] == 214 and ECC_TEXT in fault["text"]
            else:
                assert fault["code"] == 999 and fault["text"].endswith("; NVML reports the GPU as lost")
        # A fault of the card is a finding, not a kernel to recover from.
        assert "kernel failed" not in out

    if case.warning:
        assert data["warnings"] == [case.warning]
        assert f"  Warning: {case.warning}\n" in out
    else:
        assert data["warnings"] == []
    if case.console:
        assert case.console in out
    cuda = fake_drivers.cuda_report()
    assert (cuda["live_allocations"], cuda["live_contexts"], cuda["live_modules"]) == (0, 0, 0)
    assert (cuda.get("live_streams", 0), cuda.get("live_host_buffers", 0)) == (0, 0)


UUID_A = "GPU-aaaaaaaa-0000-1111-2222-333333333333"
UUID_B = "GPU-bbbbbbbb-0000-1111-2222-333333333333"
# Two cards whose bus ids NVML gives the other way round from CUDA's: card A
# (CUDA's card 0 at 01:00.0) is NVML's card at 02:00.0. A runs cool and has
# a row remapped during the run; B runs hot with rows remapped long ago.
TWO_CARDS = (f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\nuuid = 0 {UUID_A}\n"
             f"device = NVIDIA GeForce RTX 3090 | 0000:02:00.0 | {24 * GIB} | {180 * MIB}\nuuid = 1 {UUID_B}\n")
SWAPPED_NVML = ("driver_version = 550.54.14\n"
                f"device = NVIDIA GeForce RTX 3090 | 00000000:02:00.0\nuuid = {UUID_A}\ntemperature = 45\n"
                f"display_active = 0\n{remapped_rows(corrected='1, 1, 1, 3')}"
                f"device = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\nuuid = {UUID_B}\ntemperature = 81\n"
                f"display_active = 0\n{remapped_rows(corrected='7')}")


def test_swapped_bus_ids_the_card_under_test_is_paired_by_uuid_everywhere(tamsic, fake_drivers):
    run = tamsic.run("--run", "--gpu", "0", "--profile", "quick", "--json", "r.json",
                     env=fake_drivers.environment(cuda=TWO_CARDS, nvml=SWAPPED_NVML))
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 0, out
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    # The samples, the health compared and its warning are card A's, none card B's.
    assert {s["temperature_c"] for s in data["telemetry"]["samples"]} == {45}
    before, after = data["memory_health"]["before"], data["memory_health"]["after"]
    assert (before["remapped_rows_corrected"], after["remapped_rows_corrected"]) == (1, 3)
    assert data["warnings"] == ["rows remapped for correctable errors rose from 1 to 3 during the run"]

    # Card A falls off the bus: NVML's card A, not the one at CUDA's bus id, is lost.
    marker = f"lost_marker = {fake_drivers.lost_marker()}\n"
    env = fake_drivers.environment(cuda=TWO_CARDS + "gpu_lost = cuMemcpyDtoHAsync 10\n" + marker,
                                   nvml=SWAPPED_NVML + marker, cuda_variant="cuda-no-modules")
    run = tamsic.run("--run", "--gpu", "0", "--profile", "quick", "--json", "r.json", env=env)
    out = run.out.replace("\r\n", "\n")
    assert run.rc == 1, out
    assert result_lines(run.log)[-1].startswith("RESULT|FAIL|device=0000:01:00.0|")
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    [fault] = data["hardware_faults"]
    assert fault["kind"] == "gpu_lost" and fault["text"].endswith("; NVML reports the GPU as lost")
    assert {s["temperature_c"] for s in data["telemetry"]["samples"]} == {45}
    assert data["memory_health"]["before"]["remapped_rows_corrected"] == 1
    cuda = fake_drivers.cuda_report()
    assert (cuda["live_allocations"], cuda["live_contexts"]) == (0, 0)
