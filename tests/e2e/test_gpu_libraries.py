"""Where the program takes the NVIDIA libraries from, and that it gives back
everything it took from them."""
import shutil

from fake_drivers import FILE_NAMES, fake_drivers, no_nvidia_driver  # noqa: F401 (fixtures)

MIB = 1024 * 1024
CARD = "NVIDIA Fake Bench Card"
CUDA = f"device = {CARD} | 0000:01:00.0 | {8 * 1024 * MIB} | {200 * MIB}\ndriver_version = 12040\n"
NVML = f"driver_version = 550.54.14\ndevice = {CARD} | 00000000:01:00.0\ntemperature = 41\n"


def not_installed(program):
    return f"{FILE_NAMES[program.platform]['cuda']} could not be loaded (the NVIDIA display driver is not installed)"


def test_driver_beside_the_program_is_never_loaded(tamsic, no_nvidia_driver, fake_drivers):
    env = fake_drivers.environment(cuda=CUDA, nvml=NVML)
    # Take the fakes out of the places the program trusts and drop them beside
    # the executable, where a downloaded program's folder could hold anything.
    env.pop("LD_LIBRARY_PATH", None)
    for kind in ("cuda", "nvml"):
        shutil.copy2(fake_drivers.library(kind, kind), tamsic.exe_dir)
    fake_drivers.remove()

    run = tamsic.run(input=b"", env=env, timeout=120)
    assert not_installed(tamsic) in run.out
    assert fake_drivers.cuda_report() is None, "the planted CUDA driver was loaded"
    assert fake_drivers.nvml_report() is None, "the planted NVML was loaded"


def test_installed_driver_is_used_and_left_clean(tamsic, fake_drivers):
    run = tamsic.run(input=b"", env=fake_drivers.environment(cuda=CUDA, nvml=NVML), timeout=120)
    assert not_installed(tamsic) not in run.out
    assert "  GPU telemetry (NVML) ... available" in run.out
    assert CARD in run.out
    cuda = fake_drivers.cuda_report()
    assert cuda is not None, "the CUDA fake was not loaded and unloaded"
    assert cuda["calls.cuInit"] == 1
    assert cuda["live_allocations"] == 0
    assert cuda["live_contexts"] == 0
    assert cuda["legacy_calls"] == 0
    assert fake_drivers.nvml_report()["initialised"] == 0


def test_nvml_from_the_old_nvsmi_folder(windows_tamsic, fake_drivers):
    """The NVSMI folder exists only on Windows."""
    env = fake_drivers.environment(cuda=CUDA, nvml=NVML, nvml_at_nvsmi=True)
    run = windows_tamsic.run(input=b"", env=env, timeout=120)
    assert "  Display driver ......... 550.54.14" in run.out
    assert fake_drivers.nvml_report()["initialised"] == 0
