"""Every fault in one run, and exactly where: a card with two faults that
different patterns show reports both bits with their classes and two
regions inside the faulty bytes, on the GPU path and the host path; a dead
region is one region from its first byte; a failing run ends with the sweep
of its first failing pass unless it keeps going, and says so."""
import json
import pathlib
import re

import jsonschema
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import per_platform
from test_gpu_verify import NVML

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
# 90 % of 340 MiB free: 306 MiB under test.
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {340 * MIB}\ndriver_version = 12040\n"
# Bit 20 held at 1 over 4 KiB at 1 MiB (zeros show it), bit 5 held at 0
# over 4 KiB at 300 MiB (ones show it).
TWO_FAULTS = f"stuck_bit = 20 1 {MIB} 4096\nstuck_bit = 5 0 {300 * MIB} 4096\n"
FAULTY_BYTES = [(MIB, MIB + 4096), (300 * MIB, 300 * MIB + 4096)]
DEAD = f"dead_region = {200 * MIB} {2 * MIB} 5\n"
BIT_LINE = re.compile(r"^    word bit (\d+) +(stuck at 1|stuck at 0|unstable)", re.M)
# The profile, and how many passes a run of it makes on a failing card:
# the sweep of the first failing pass.
PROFILES = {"quick": ("Quick", 4, "plan"), "standard": ("Standard", 4, "failing-sweep")}


def run_on(tamsic, fake_drivers, fault, *options):
    env = fake_drivers.environment(cuda=CARD + fault, nvml=NVML)
    run = tamsic.run("--run", "--json", "r.json", "--html", "page.html", *options, env=env, timeout=300)
    assert run.rc == 1, run
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    return run.out.replace("\r\n", "\n"), data


def page_text(tamsic):
    page = (tamsic.exe_dir / "page.html").read_text(encoding="utf-8")
    return re.sub(r"\s+", " ", page)


@pytest.mark.parametrize("tamsic,profile,verify", per_platform(
    [(profile, verify) for profile in PROFILES for verify in ("gpu", "host")],
    windows=lambda row: row == ("standard", "gpu"), ids=lambda row: "-".join(row)), indirect=["tamsic"])
def test_two_faults_give_both_bits_and_two_regions(tamsic, fake_drivers, profile, verify):
    out, data = run_on(tamsic, fake_drivers, TWO_FAULTS, "--profile", profile, "--verify", verify)
    classes = {20: "stuck at 1", 5: "stuck at 0"}
    assert {int(bit): kind for bit, kind in BIT_LINE.findall(out)} == classes
    assert {entry["bit"]: entry["class"] for entry in data["bits"]} == classes
    assert data["verified_on"] == ("GPU" if verify == "gpu" else "host")

    regions = data["regions"]
    assert len(regions) == 2 and data["regions_more"] == 0
    for region, (begin, end), bit in zip(regions, FAULTY_BYTES, (20, 5)):
        assert begin <= region["first"] <= region["last"] < end, region
        assert region["bits"] == [bit] and region["classes"] == [classes[bit]]
    assert "all zeros (0x00000000)" in regions[0]["patterns"]
    assert "all ones (0xFFFFFFFF)" in regions[1]["patterns"]
    assert "  Faulty regions (wrong words less than 64.00 KiB apart are one region)\n" in out
    assert "    0x100000-0x100FFF  (4.00 KiB at 1.00 MiB)  " in out
    assert "\n      bit 20 stuck at 1; found by all zeros (0x00000000), " in out
    assert "    0x12C00000-0x12C00FFF  (4.00 KiB at 300.00 MiB)  " in out
    assert "\n      bit 5 stuck at 0; found by all ones (0xFFFFFFFF), " in out
    assert "in 2 regions of the test buffer: bytes 0x100000-0x100FFF and 0x12C00000-0x12C00FFF" in page_text(tamsic)

    name, passes, ended_by = PROFILES[profile]
    assert len(data["passes"]) == passes and data["ended_by"] == ended_by
    assert f"  Pattern passes ......... {passes} of {4 if name == 'Quick' else 12}\n" in out
    if ended_by == "failing-sweep":
        assert ("  Run ended .............. with the sweep of the first failing pass (--keep-going runs the whole "
                "plan)\n") in out


@pytest.mark.parametrize("tamsic,verify", per_platform(["gpu", "host"], windows=lambda row: row == "gpu"),
                         indirect=["tamsic"])
def test_a_dead_region_is_one_region_from_its_first_byte(tamsic, fake_drivers, verify):
    out, data = run_on(tamsic, fake_drivers, DEAD, "--profile", "quick", "--verify", verify)
    [region] = data["regions"]
    assert region["first"] == 200 * MIB and region["last"] == 202 * MIB - 4
    assert data["dead_memory"] and len(region["bits"]) == 32
    assert "    0xC800000-0xC9FFFFF  (2.00 MiB at 200.00 MiB)  " in out
    assert "\n      bits 0-31 unstable; found by all zeros (0x00000000)" in out
    assert "Dead memory at bytes 0xC800000-0xC9FFFFF of the test buffer (2.00 MiB at 200.00 MiB)" in page_text(tamsic)


def test_keep_going_runs_every_pass_of_the_plan(linux_tamsic, fake_drivers):
    out, data = run_on(linux_tamsic, fake_drivers, TWO_FAULTS, "--profile", "standard", "--keep-going")
    assert len(data["passes"]) == 12 and data["ended_by"] == "plan"
    assert data["settings"]["keep_going"] is True
    assert "  Pattern passes ......... 12 of 12\n" in out
    assert "  Run ended .............. after every planned sweep\n" in out
    # Each region is found by every pass of the patterns that show it.
    assert [len(region["patterns"]) for region in data["regions"]] == [2, 2]
