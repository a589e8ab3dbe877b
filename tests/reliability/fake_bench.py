"""The bench the reliability runs use with the fake NVIDIA libraries: one
small card, its NVML readings, and failures added call by call. The files,
the environment and the reports come from the shared end-to-end helper
(tests/e2e/fake_drivers.py), for Linux and for Wine alike."""

from fake_drivers import FakeDrivers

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


class FakeBench:
    def __init__(self, program, folder):
        self.drivers = FakeDrivers(program, folder)
        self.drivers.folder.mkdir(parents=True, exist_ok=True)
        self.cuda_variant = "cuda"
        self.nvml_variant = "nvml"
        self.cuda_lines = list(DEFAULT_CUDA)
        self.nvml_lines = list(DEFAULT_NVML)
        self.with_cuda = True
        self.with_nvml = True

    def fail(self, call, result, nth=1):
        """The call's nth use returns `result` ("every": each use)."""
        lines = self.nvml_lines if call.startswith("nvml") else self.cuda_lines
        lines.append(f"fail = {call} {result} {nth}")

    def environment(self):
        """Settings written afresh, old reports removed; the environment
        for the program's run."""
        return self.drivers.environment(
            cuda="\n".join(self.cuda_lines) if self.with_cuda else None,
            nvml="\n".join(self.nvml_lines) if self.with_nvml else None,
            cuda_variant=self.cuda_variant, nvml_variant=self.nvml_variant)

    def cuda_report(self):
        return self.drivers.cuda_report()

    def nvml_report(self):
        return self.drivers.nvml_report()

    def remove(self):
        self.drivers.remove()
