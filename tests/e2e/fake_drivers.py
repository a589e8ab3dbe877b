"""Fake NVIDIA drivers for end-to-end runs of the program.

The test build makes fake CUDA driver and NVML libraries under
build/<preset>/fakes/<variant>/ with the real file names (libcuda.so.1 and
libnvidia-ml.so.1 on Linux, nvcuda.dll and nvml.dll on Windows). Each reads
its settings from the file named by ORVALEN_FAKE_CUDA_CONFIG or
ORVALEN_FAKE_NVML_CONFIG (the program itself reads no environment variable),
and when it is unloaded it writes a report: live allocations and contexts
(CUDA), whether NVML is still initialised, and how often each call ran. The
settings are described at the top of tests/fakes/fake_cuda.cpp and
tests/fakes/fake_nvml.cpp.

How the program finds them:
  Linux    LD_LIBRARY_PATH names the variant folders (dlopen's own search).
  Windows  the DLLs are copied into the Wine prefix's system32 (the program
           loads only from there) and WINEDLLOVERRIDES makes Wine take them;
           nvml_at_nvsmi=True puts nvml.dll in the old NVSMI folder instead.
           They are removed again when the test ends.

Use in a test:

    from fake_drivers import fake_drivers  # the fixture

    def test_card_is_listed(tamsic, fake_drivers):
        env = fake_drivers.environment(
            cuda="device = NVIDIA Fake | 0000:01:00.0 | 8589934592 | 209715200\\n",
            nvml="device = NVIDIA Fake | 00000000:01:00.0\\ntemperature = 45\\n")
        run = tamsic.run(input=b"0\\n", env=env)
        assert fake_drivers.cuda_report()["live_allocations"] == 0

cuda=None or nvml=None leaves that library out; on a machine where the real
library is installed that cannot be done, and the test is skipped saying so.
cuda_variant / nvml_variant pick another build of a fake (e.g.
"cuda-no-error-names", "nvml-init-v1"; see tests/fakes/CMakeLists.txt).

A test that needs no NVIDIA driver on the machine at all (no fakes either)
takes the `no_nvidia_driver` fixture, which skips it where one is installed.
"""
import functools
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

FILE_NAMES = {
    "linux": {"cuda": "libcuda.so.1", "nvml": "libnvidia-ml.so.1"},
    "windows": {"cuda": "nvcuda.dll", "nvml": "nvml.dll"},
}
VARIABLES = {"cuda": "ORVALEN_FAKE_CUDA_CONFIG", "nvml": "ORVALEN_FAKE_NVML_CONFIG"}


def wine_driver_folders(prefix):
    """Where the exe under Wine loads the driver DLLs from: system32, and the
    old NVSMI folder for NVML."""
    drive = pathlib.Path(prefix) / "drive_c"
    return drive / "windows" / "system32", drive / "Program Files" / "NVIDIA Corporation" / "NVSMI"


def _is_fake(path):
    """The fakes hold the names of the variables they read."""
    if not path.is_file():
        return False
    data = path.read_bytes()
    return any(variable.encode() in data for variable in VARIABLES.values())


def remove_fake_dlls(prefix):
    """Takes every fake driver DLL out of the Wine prefix (a DLL of another
    origin stays)."""
    for folder in wine_driver_folders(prefix):
        for name in FILE_NAMES["windows"].values():
            if _is_fake(folder / name):
                (folder / name).unlink()


@functools.lru_cache(maxsize=None)
def installed_library(platform, kind, wineprefix=None):
    """The real driver library of that kind this machine would give the
    program, or None: on Linux what dlopen finds without the fakes, under
    Wine a DLL in the prefix that is not one of the fakes."""
    name = FILE_NAMES[platform][kind]
    if platform == "windows":
        found = [folder / name for folder in wine_driver_folders(wineprefix)
                 if (folder / name).is_file() and not _is_fake(folder / name)]
        return str(found[0]) if found else None
    probe = subprocess.run([sys.executable, "-c", f"import ctypes; ctypes.CDLL({name!r})"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
    return name if probe.returncode == 0 else None


def skip_where_installed(program, kind, why):
    library = installed_library(program.platform, kind, program.wineprefix)
    if library is not None:
        pytest.skip(f"{why}, and this machine has the NVIDIA driver's {library}")


def windows_path(path):
    """How a Windows program under Wine names a Unix path (drive Z: is /)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class FakeDrivers:
    def __init__(self, program, folder):
        self.program = program
        self.folder = pathlib.Path(folder)
        self.installed = []

    def library(self, kind, variant):
        """The built fake of that kind and variant (skips the test when absent)."""
        library = self.program.build / "fakes" / variant / FILE_NAMES[self.program.platform][kind]
        if not library.exists():
            pytest.skip(f"{library} is not built")
        return library

    def _shown(self, path):
        return windows_path(path) if self.program.platform == "windows" else str(path)

    def lost_marker(self):
        """A fresh path for the `lost_marker` setting of both fakes, as they name it."""
        marker = self.folder / "gpu_lost.marker"
        if marker.exists():
            marker.unlink()
        return self._shown(marker)

    def _install(self, source, folder):
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / source.name
        shutil.copy2(source, target)
        self.installed.append(target)

    def environment(self, cuda=None, nvml=None, cuda_variant="cuda", nvml_variant="nvml", nvml_at_nvsmi=False):
        """Writes the settings and returns the environment for tamsic.run/spawn."""
        self.remove()
        env = {}
        folders = []
        for kind, settings, variant in [("cuda", cuda, cuda_variant), ("nvml", nvml, nvml_variant)]:
            report = self.folder / f"fake_{kind}.report"
            if report.exists():
                report.unlink()
            if settings is None:
                left_out = FILE_NAMES[self.program.platform][kind]
                skip_where_installed(self.program, kind, f"the test runs without {left_out}")
                continue
            library = self.library(kind, variant)
            config = self.folder / f"fake_{kind}.conf"
            config.write_text(f"{settings}\nreport = {self._shown(report)}\n", encoding="utf-8")
            env[VARIABLES[kind]] = self._shown(config)
            if self.program.platform == "windows":
                system32, nvsmi = wine_driver_folders(self.program.wineprefix)
                self._install(library, nvsmi if kind == "nvml" and nvml_at_nvsmi else system32)
            else:
                folders.append(str(library.parent))
        if self.program.platform == "windows":
            env["WINEDLLOVERRIDES"] = "nvcuda,nvml=n"
        else:
            env["LD_LIBRARY_PATH"] = os.pathsep.join(folders)
        return env

    def remove(self):
        """Takes the DLLs out of the Wine prefix again (nothing to do on Linux)."""
        if self.program.platform == "windows":
            remove_fake_dlls(self.program.wineprefix)
        self.installed = []

    def _report(self, kind):
        path = self.folder / f"fake_{kind}.report"
        if not path.exists():
            return None
        values = {}
        for line in path.read_text(encoding="utf-8").splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values

    def cuda_report(self):
        """The CUDA fake's report, or None when it was never loaded and unloaded."""
        return self._report("cuda")

    def nvml_report(self):
        return self._report("nvml")


@pytest.fixture
def fake_drivers(tamsic, tmp_path):
    fakes = FakeDrivers(tamsic, tmp_path / "fake-drivers")
    fakes.folder.mkdir(parents=True, exist_ok=True)
    yield fakes
    fakes.remove()


@pytest.fixture
def no_nvidia_driver(tamsic):
    """For a test of a machine without the NVIDIA driver: skips it where the
    driver is installed."""
    for kind in ("cuda", "nvml"):
        skip_where_installed(tamsic, kind, "the test needs a machine without the NVIDIA driver")
