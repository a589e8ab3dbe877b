#!/usr/bin/env python3
"""Several cards at once against one card, on the fake CUDA driver with a
link for each card: runs `tamsic --run --gpu 0` and `--gpu 0,1,2,3` in turn,
ROUNDS times, and prints each round's ratio of the sweeps' elapsed time (the
slowest card's for the four) and the median. Needs the linux build with its
fakes: cmake --build --preset linux. Never run as a test.

Usage: bench/several_cards_bench.py [ROUNDS] [LINK_MIB_PER_S] [FREE_MIB]"""
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "linux"
MIB = 1024 * 1024


def configure(folder, link_mib, free_mib, cards=4):
    cuda = "".join(f"device = NVIDIA Fake {i} | 0000:{i + 1:02x}:00.0 | {24 * 1024 * MIB} | {free_mib * MIB}\n"
                   for i in range(cards))
    cuda += f"link_rate = {link_mib * MIB}\n"
    nvml = "driver_version = 550.54.14\n" + "".join(
        f"device = NVIDIA Fake {i} | 00000000:{i + 1:02x}:00.0\ndisplay_active = 0\n" for i in range(cards))
    (folder / "cuda.conf").write_text(cuda)
    (folder / "nvml.conf").write_text(nvml)
    return {"LD_LIBRARY_PATH": f"{BUILD / 'fakes' / 'cuda'}:{BUILD / 'fakes' / 'nvml'}",
            "ORVALEN_FAKE_CUDA_CONFIG": str(folder / "cuda.conf"),
            "ORVALEN_FAKE_NVML_CONFIG": str(folder / "nvml.conf")}


def sweep_seconds(env, folder, gpu):
    """The longest card's elapsed sweep time, as its report gives it."""
    run = subprocess.run([str(BUILD / "tamsic"), "--run", "--gpu", gpu, "--profile", "quick", "--verify", "host",
                          "--log-dir", str(folder / "logs")], env=env, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"--gpu {gpu} exited {run.returncode}:\n{run.stdout[-2000:]}{run.stderr}")
    return max(float(s) for s in re.findall(r"Elapsed \.+ ([\d.]+) s", run.stdout))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    link_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    free_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        env = dict(configure(folder, link_mib, free_mib))
        env.update({key: value for key, value in __import__("os").environ.items() if key not in env})
        ratios = []
        for n in range(rounds):
            one = sweep_seconds(env, folder, "0")
            four = sweep_seconds(env, folder, "0,1,2,3")
            ratios.append(four / one)
            print(f"round {n + 1}: one card {one:.2f} s, four cards {four:.2f} s, ratio {four / one:.2f}")
        print(f"link {link_mib} MiB/s per card, {free_mib} MiB free per card, quick profile, host verify: "
              f"four cards / one card, median of {rounds}: {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
