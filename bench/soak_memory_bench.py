#!/usr/bin/env python3
"""Memory and JSON size over a heat soak at the fake CUDA driver's fastest
pass rate (the smallest buffer the program tests, verified on the card):
runs `tamsic --run --profile heat-soak --minutes MINUTES --json`, reads the
program's resident memory every few seconds, and prints it after the first
half minute, once the first minutes (whose passes are all kept) are over,
and just before the sweep ends, with the ratios, the passes run and the JSON report's size
and entries. Needs the linux build with its fakes: cmake --build --preset
linux. Never run as a test.

Usage: bench/soak_memory_bench.py [MINUTES] [PROGRAM]
PROGRAM: another build's tamsic (an older one, to compare), run on these fakes."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "linux"
MIB = 1024 * 1024
FIRST_MINUTES_SECONDS = 300  # every pass and sample of these is kept


def configure(folder):
    # 90 % of 150 MiB is just above the 128 MiB the program tests at least.
    (folder / "cuda.conf").write_text(f"device = NVIDIA Fake | 0000:01:00.0 | {24 * 1024 * MIB} | {150 * MIB}\n")
    (folder / "nvml.conf").write_text("driver_version = 550.54.14\ndevice = NVIDIA Fake | 00000000:01:00.0\n"
                                      "display_active = 0\ntemperature = 50\n")
    env = dict(os.environ)
    env.update({"LD_LIBRARY_PATH": f"{BUILD / 'fakes' / 'cuda'}:{BUILD / 'fakes' / 'nvml'}",
                "ORVALEN_FAKE_CUDA_CONFIG": str(folder / "cuda.conf"),
                "ORVALEN_FAKE_NVML_CONFIG": str(folder / "nvml.conf")})
    return env


def resident_mib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def main():
    minutes = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    tamsic = sys.argv[2] if len(sys.argv) > 2 else str(BUILD / "tamsic")
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        report = folder / "soak.json"
        program = subprocess.Popen([tamsic, "--run", "--profile", "heat-soak", "--minutes",
                                    str(minutes), "--json", str(report), "--log-dir", str(folder / "logs")],
                                   env=configure(folder), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        start = time.monotonic()
        readings = []  # (seconds, MiB)
        while program.poll() is None:
            mib = resident_mib(program.pid)
            if mib is not None:
                readings.append((time.monotonic() - start, mib))
            time.sleep(5)
        if program.returncode != 0:
            sys.exit(f"the soak exited {program.returncode}: {program.stderr.read().decode()[-2000:]}")
        json_bytes = report.stat().st_size
        data = json.loads(report.read_bytes())

    def at(seconds):
        return next((mib for when, mib in readings if when >= seconds), readings[-1][1])

    # The last reading while the sweep still ran: after it the buffer is freed.
    last = minutes * 60 - 15
    early, opening_over, end = at(30), at(FIRST_MINUTES_SECONDS + 30), at(last)
    passes = sum(entry.get("passes", 1) for entry in data["passes"])  # older builds: one entry a pass
    print(f"heat soak of {minutes} min, one fake card, 135 MiB buffer: {passes} passes "
          f"({passes / (minutes * 60):.1f} a second)")
    print(f"resident memory: {early:.1f} MiB at 30 s, {opening_over:.1f} MiB at {FIRST_MINUTES_SECONDS + 30} s, "
          f"{end:.1f} MiB at {last} s; {last} s / 30 s {end / early:.3f}, {last} s / {FIRST_MINUTES_SECONDS + 30} s "
          f"{end / opening_over:.3f}; highest {max(mib for _, mib in readings):.1f} MiB")
    print(f"JSON report: {json_bytes} bytes, "
          f"{len(data['passes'])} pass entries, {len(data['telemetry']['samples'])} telemetry samples")


if __name__ == "__main__":
    main()
