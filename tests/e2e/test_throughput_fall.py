"""A card whose device-timed throughput falls during a heat soak: at a steady
memory clock it gets the warning that its memory may be correcting errors on
its link; with its memory clock falling too, the throttling words; a steady
card gets neither. The three cards soak at once, each with its own settings,
so the three cases take one soak's time. Never a FAIL on its own."""
import json
import pathlib
import subprocess
import time

import jsonschema

from fake_drivers import fake_drivers  # noqa: F401 (fixture)

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
NVML = ("driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\n"
        "memory_clock = 10501\ndisplay_active = 0\n")
LINK_WORDS = "at a steady memory clock: the memory may be correcting errors on its link"
THROTTLE_WORDS = "the card throttled its memory, which explains the fall"


def test_a_falling_rate_is_told_by_the_memory_clock_and_a_steady_card_says_nothing(linux_tamsic, fake_drivers,
                                                                                  tmp_path):
    env = fake_drivers.environment(cuda=CARD, nvml=NVML)
    # The one-minute soak's first 15 s run at the full rate, its last 20 s a
    # third slower: early and late passes lie well clear of the fall, however
    # loaded the machine.
    fall = f"0.333 15 40 {time.time():.0f}"
    cases = {
        "steady": ("", ""),
        "link": (f"device_bandwidth_fall = {fall}\n", ""),
        "throttled": (f"device_bandwidth_fall = {fall}\n", f"memory_clock_fall = {fall}\n"),
    }
    runs, consoles = {}, {}
    for name, (cuda, nvml) in cases.items():
        folder = tmp_path / name
        folder.mkdir()
        (folder / "cuda.conf").write_text(CARD + cuda, encoding="utf-8")
        (folder / "nvml.conf").write_text(NVML + nvml, encoding="utf-8")
        case_env = linux_tamsic.environment({**env, "ORVALEN_FAKE_CUDA_CONFIG": str(folder / "cuda.conf"),
                                             "ORVALEN_FAKE_NVML_CONFIG": str(folder / "nvml.conf")})
        # To a file: a pipe read only after another run ended would stall this one.
        consoles[name] = open(folder / "console.txt", "wb")
        runs[name] = subprocess.Popen(
            linux_tamsic.command(["--run", "--profile", "heat-soak", "--minutes", "1", "--json", str(folder / "r.json"),
                                  "--log-dir", str(folder)]),
            stdin=subprocess.DEVNULL, stdout=consoles[name], stderr=subprocess.STDOUT, env=case_env, cwd=folder)
    outputs = {}
    for name, run in runs.items():
        run.wait(timeout=240)
        consoles[name].close()
        outputs[name] = (tmp_path / name / "console.txt").read_text(encoding="utf-8", errors="replace")
        assert run.returncode == 0, (name, outputs[name][-3000:])

    reports = {}
    for name in cases:
        data = json.loads((tmp_path / name / "r.json").read_text(encoding="utf-8"))
        jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
        assert data["verdict"] == "PASS", name
        rates = [p["fill_bytes_per_second"] for p in data["passes"] if p["fill_bytes_per_second"]]
        assert len(rates) >= 6, name
        reports[name] = (data["warnings"], rates)
    rates_seen = {name: [round(r / GIB, 1) for r in rates[::max(1, len(rates) // 12)]]
                  for name, (_, rates) in reports.items()}

    assert reports["steady"][0] == [], (reports["steady"][0], rates_seen)
    assert len(reports["link"][0]) == 1, (reports["link"][0], rates_seen)
    (link,) = reports["link"][0]
    assert link.startswith("throughput fell 3") and link.endswith(LINK_WORDS), link
    assert len(reports["throttled"][0]) == 1, (reports["throttled"][0], rates_seen)
    (throttled,) = reports["throttled"][0]
    assert throttled.startswith("throughput fell 3") and throttled.endswith(THROTTLE_WORDS), throttled
    assert "Warning: " + link in outputs["link"]
    first, last = reports["link"][1][0], reports["link"][1][-1]
    assert 0.6 < last / first < 0.72, (first, last)
