"""A bench of fake NVIDIA libraries for one run of the Linux program: the
settings files the fakes read, the environment that makes the program load
them, and the reports they write when they are unloaded (live allocations,
live contexts, whether NVML is still initialised, and how often each call
ran)."""

import pathlib

# One card with room for a 90 % test and one step down (180 MiB, then
# 153 MiB, both above the 128 MiB floor), small enough to run in seconds.
CARD = "NVIDIA GeForce RTX 3060"
CUDA_BUS_ID = "0000:01:00.0"
NVML_BUS_ID = "00000000:01:00.0"
TOTAL_BYTES = 268435456
FREE_BYTES = 209715200

DEFAULT_CUDA = [
    f"device = {CARD} | {CUDA_BUS_ID} | {TOTAL_BYTES} | {FREE_BYTES}",
    "driver_version = 12040",
]
DEFAULT_NVML = [
    "driver_version = 550.54.14",
    f"device = {CARD} | {NVML_BUS_ID}",
    "temperature = 51",
    "fan = 40",
    "memory_clock = 7000",
    "sm_clock = 1800",
    "pcie_generation = 4",
    "pcie_width = 16",
    "display_active = 0",
]


def read_report(path):
    if not path.exists():
        return None
    values = {}
    for line in path.read_text().splitlines():
        key, _, value = line.partition("=")
        values[key.strip()] = int(value)
    return values


class FakeBench:
    def __init__(self, fakes_dir, folder):
        self.fakes_dir = pathlib.Path(fakes_dir)
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.cuda_variant = "cuda"
        self.nvml_variant = "nvml"
        self.cuda_lines = list(DEFAULT_CUDA)
        self.nvml_lines = list(DEFAULT_NVML)
        self.with_nvml = True

    def available(self):
        return (self.fakes_dir / "cuda" / "libcuda.so.1").exists()

    def fail(self, call, result, nth=1):
        """The call's nth use returns `result` ("every": each use)."""
        lines = self.nvml_lines if call.startswith("nvml") else self.cuda_lines
        lines.append(f"fail = {call} {result} {nth}")

    def environment(self):
        """Settings written afresh; the old reports removed."""
        for name, lines in (("cuda", self.cuda_lines), ("nvml", self.nvml_lines)):
            (self.folder / f"{name}.report").unlink(missing_ok=True)
            settings = lines + [f"report = {self.folder / (name + '.report')}"]
            (self.folder / f"{name}.conf").write_text("\n".join(settings) + "\n")
        folders = [self.fakes_dir / self.cuda_variant]
        if self.with_nvml:
            folders.append(self.fakes_dir / self.nvml_variant)
        return {
            "LD_LIBRARY_PATH": ":".join(str(folder) for folder in folders),
            "ORVALEN_FAKE_CUDA_CONFIG": str(self.folder / "cuda.conf"),
            "ORVALEN_FAKE_NVML_CONFIG": str(self.folder / "nvml.conf"),
        }

    def cuda_report(self):
        return read_report(self.folder / "cuda.report")

    def nvml_report(self):
        return read_report(self.folder / "nvml.report")
