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
                 verdict="FAIL", warning=None, lost=False):
        self.cuda, self.nvml, self.variant = cuda, nvml, variant
        self.kind, self.stage, self.offsets = kind, stage, offsets
        self.rc, self.verdict, self.warning, self.lost = rc, verdict, warning, lost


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
        nvml="ecc_corrected = 0\necc_uncorrected = 0, 0, 0, 2\n", kind="card_ecc"),
    "corrected count rises in a clean run": Case(
        nvml="ecc_corrected = 4, 4, 4, 9\necc_uncorrected = 0\n", rc=0, verdict="PASS",
        warning="corrected ECC errors (driver session) rose from 4 to 9 during the run"),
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
        [fault] = data["hardware_faults"]
        assert fault["kind"] == case.kind
        assert data["failure"] == fault["text"]
        assert fault["text"] in out  # the report's "Hardware fault" field
        assert "  RESULT: FAIL  --  THE CARD SIGNALLED A HARDWARE FAULT" in out
        if case.kind == "card_ecc":
            assert fault["text"] == ("the card's own ECC found errors: uncorrected ECC errors (driver session) "
                                     "rose from 0 to 2 during the run")
            assert (fault["code"], fault["stage"], fault["pass"], fault["offsets"]) == (None, None, None, None)
        else:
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
    cuda = fake_drivers.cuda_report()
    assert (cuda["live_allocations"], cuda["live_contexts"], cuda["live_modules"]) == (0, 0, 0)
    assert (cuda.get("live_streams", 0), cuda.get("live_host_buffers", 0)) == (0, 0)
