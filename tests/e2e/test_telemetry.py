"""Telemetry through the run: samples at each pass boundary and at least
every 10 s, the peak temperature and throttling, and the pass and
temperature at which errors began."""
import json
import pathlib
import re

import jsonschema

from fake_drivers import fake_drivers  # noqa: F401 (fixture)

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
# The card warms by 5 °C a second from 40 °C; both fakes follow the same
# ramp from when they were loaded, and one data line turns flaky at 70 °C.
# A slow card: each fill takes a second. Its VRAM is slower than its link,
# which no card's is: the residency check would take it for system memory
# if the driver's events timed the fills, so the driver has none.
RAMP = "temperature_ramp = 40 5\n"
WARM_FLAKY_BIT = (f"{RAMP}flaky_from = 70\nflaky_bit = 9 0.001 {MIB} {MIB}\ndevice_bandwidth = {160 * MIB}\n"
                  "fail = cuEventCreate 801 every\n")
# Throttling: none at first, then a power cap and a hardware thermal slowdown.
WARM_NVML = ("driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\n"
             f"{RAMP}fan = 30\ndisplay_active = 0\nclock_event_reasons = 0, 0, 0x44\n")


def report(program):
    data = json.loads((program.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    return data


def field(out, label):
    match = re.search(rf"^  {label} \.+ (.*)$", out, re.MULTILINE)
    assert match, f"no {label} line in:\n{out}"
    return match.group(1).strip()


def test_a_demo_heat_soak_is_sampled_at_each_boundary_and_warms(tamsic):
    run = tamsic.run("--run", "--demo", "--profile", "heat-soak", "--minutes", "1",
                     "--json", "r.json", timeout=300)
    assert run.rc == 0, run
    data = report(tamsic)
    samples = data["telemetry"]["samples"]
    passes = sum(entry["passes"] for entry in data["passes"])
    assert passes >= 4
    assert samples[0]["pass"] == 0 and samples[0]["seconds"] < 1
    # One sample as each pass begins (the first thousand are all kept, and
    # the demo may begin more passes in its minute), and none more than
    # 10 s after the last.
    numbered = sorted({s["pass"] for s in samples[:1000]})
    assert numbered == list(range(numbered[-1] + 1))
    assert numbered[-1] == passes or len(samples) > 1000, (numbered[-1], passes)
    gaps = [b["seconds"] - a["seconds"] for a, b in zip(samples, samples[1:])]
    assert max(gaps) <= 10.5, gaps
    assert samples[-1]["seconds"] >= 60
    temperatures = [s["temperature_c"] for s in samples]
    assert temperatures == sorted(temperatures) and temperatures[-1] >= temperatures[0] + 10, temperatures
    # The demo card reads no power: absent, never 0.
    assert {s["power_mw"] for s in samples} == {None}
    assert data["errors_began"] is None
    assert field(run.out, "Peak temperature").startswith(f"{max(temperatures)} C at ")
    assert "Errors began" not in run.out and "Throttling seen" not in run.out


def test_errors_that_begin_when_the_card_is_warm_name_the_pass_and_temperature(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD + WARM_FLAKY_BIT, nvml=WARM_NVML)
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", env=env)
    assert run.rc == 1, run
    data = report(tamsic)
    began = data["errors_began"]
    mismatches = [p["mismatches"] for p in data["passes"]]
    assert mismatches[began["pass"] - 1] > 0 and not any(mismatches[:began["pass"] - 1]), mismatches
    assert began["pass"] >= 2, ("the card is cool when the sweep starts", data["telemetry"]["samples"], began)
    assert began["temperature_c"] >= 70
    assert re.fullmatch(rf"pass {began['pass']}, by .+ at {began['temperature_c']} C", field(run.out, "Errors began"))
    assert field(run.out, "Throttling seen") == "SW power cap, HW thermal slowdown"
    samples = data["telemetry"]["samples"]
    assert [s["temperature_c"] for s in samples] == sorted(s["temperature_c"] for s in samples)
    assert samples[0]["clock_event_reasons"] == 0 and samples[-1]["clock_event_reasons"] == 0x44
    assert samples[0]["fan_percent"] == 30 and samples[0]["power_mw"] is None
    assert fake_drivers.cuda_report()["live_allocations"] == 0



def test_windows_without_adapter_figures_says_so_in_one_line_and_runs_as_before(windows_tamsic, fake_drivers):
    """No NVML, and Wine answers few of the kernel's adapter calls: the
    status review says in one line why there is no telemetry, the report
    says the system's account of the buffer was not available, and the run
    goes on as before."""
    env = fake_drivers.environment(cuda=CARD + "luid = 0 0x3f0 1\n", nvml=None)
    run = windows_tamsic.run("--run", "--allow-display", "--profile", "quick", "--json", "r.json", env=env)
    assert run.rc == 0, run
    lines = [line for line in run.out.splitlines() if line.startswith("  Telemetry ")]
    assert len(lines) == 1, run
    assert field(run.out, "Telemetry").startswith("not available - "), run
    # Wine's adapter has the card's LUID, but its account never shows the
    # fake driver's buffer: it is not taken for an answer, and the report
    # shows the timing check alone.
    assert "VRAM by Windows" not in run.out, run
    data = report(windows_tamsic)
    assert data["verdict"] == "PASS" and data["residency"]["not_vram_bytes"] == 0
    system = data["system_residency"]
    assert (system["available"], system["not_vram_bytes"]) == (False, 0), system
    assert system["reason"].startswith("the system's account did not show the buffer"), system
