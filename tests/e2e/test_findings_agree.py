"""Findings agree: a bit is called stuck only on the evidence of a Quick run
that checked it at both levels and read it twice; dead memory says so; the
console, the log and the JSON report tell the same; an aborted run's totals
are its passes' sums; and a fault in the GPU screen's own counters and flags
cannot hide a finding."""
import json
import pathlib
import re

import jsonschema
import pexpect
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from test_gpu_verify import NVML, QUICK_RUN, report_of
from wizard_text import result_lines

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
# 162 MiB under test, in chunks of 4 MiB.
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\ndriver_version = 12040\n"
BIT_LINE = re.compile(r"^    word bit (\d+) +(stuck at 1|stuck at 0|unstable)", re.M)
DEAD_LINE = "    dead memory: most wrong words read a second time held another wrong value"

# fault, the class of each failing bit (every bit of 32 when a single class
# is given), dead memory
CLASSES = {
    "flaky bit": (f"flaky_bit = 11 0.5 {70 * MIB} 4096 9\n", {11: "unstable"}, False),
    "stuck bit": (f"stuck_bit = 20 1 {MIB} 4096\n", {20: "stuck at 1"}, False),
    "dead memory": (f"dead_region = {40 * MIB} {MIB} 5\n", "unstable", True),
}


@pytest.mark.parametrize("case", list(CLASSES))
def test_console_log_and_json_agree_on_the_classes(tamsic, fake_drivers, case):
    fault, classes, dead = CLASSES[case]
    env = fake_drivers.environment(cuda=CARD + fault, nvml=NVML)
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", env=env)
    assert run.rc == 1, run
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    if isinstance(classes, str):
        classes = {bit: classes for bit in range(32)}

    out = run.out.replace("\r\n", "\n")
    assert {int(bit): kind for bit, kind in BIT_LINE.findall(out)} == classes
    assert {int(bit): kind for bit, kind in BIT_LINE.findall(run.log)} == classes
    assert {entry["bit"]: entry["class"] for entry in data["bits"]} == classes
    assert (DEAD_LINE in out, DEAD_LINE in run.log, data["dead_memory"]) == (dead, dead, dead)
    # Quick's one sweep ran to its end, its failing passes checked with the
    # complement over their failing chunks.
    assert len(data["passes"]) == 4 and data["complement_check"]["bytes_verified"] > 0
    assert "  Complement check ....... " in out


def test_an_aborted_runs_totals_are_its_passes_sums(linux_tamsic):
    child = linux_tamsic.spawn("--run", "--demo", "--profile", "thorough", "--json", "r.json")
    child.expect(r"pass 1 of \d+, sweep 1 of 2  all zeros", timeout=30)
    child.expect(r"verify \[", timeout=30)  # a chunk has been verified
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 4
    data = json.loads((linux_tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    assert data["verdict"] == "ABORTED"
    assert data["bytes_verified"] == sum(p["bytes_verified"] for p in data["passes"]) > 0
    log = linux_tamsic.log()
    [data_verified] = re.findall(r"  Data verified \.+ (.+)\n", log)
    rows = re.findall(r"^  (all zeros \(0x00000000\)) +(\d+) +(\S+ \S+) ", log, re.M)
    assert [(name, passes) for name, passes, _ in rows] == [("all zeros (0x00000000)", "1")]
    assert rows[0][2] == data_verified


# The verify kernel's working memory is the second allocation: 65 counters of
# 8 bytes, then a 32-bit flag per chunk of 4 MiB. Chunk 5's flag holds bit 0
# at 0, and chunk 5 holds a data bit stuck at 1.
FLAG_AND_CHUNK = f"stuck_bit = 0 0 {65 * 8 + 4 * 5} 4 2\nstuck_bit = 20 1 {5 * 4 * MIB + 4096} 4096\n"


def test_a_stuck_flag_bit_cannot_hide_its_chunks_fault(tamsic, fake_drivers):
    reports = {}
    for variant, verified_on in [("cuda", "host"), ("cuda-no-modules", "host")]:
        env = fake_drivers.environment(cuda=CARD + FLAG_AND_CHUNK, nvml=NVML, cuda_variant=variant)
        run = tamsic.run(input=QUICK_RUN, env=env)
        assert run.rc == 0
        out = run.out.replace("\r\n", "\n")
        assert "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED" in out
        assert "    word bit 20  stuck at 1  (2048 events)" in out
        assert "    @ 0x0000000001401000  (0.020 GiB)   expected 0x00000000   read 0x00100000" in out
        reports[variant] = report_of(out, verified_on)
        if variant == "cuda":
            assert ("      verifying this pass on the host: the GPU's counters and flags did not hold what was "
                    "written: word 135 of ") in out
        [line] = result_lines(run.log)
        assert line.startswith("RESULT|FAIL|device=0000:01:00.0|profile=Quick|bytes=169869312|errors=2048|")
    assert reports["cuda"] == reports["cuda-no-modules"]
