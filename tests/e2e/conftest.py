"""Runs the built program end to end: natively on Linux and the exe under Wine.

The `tamsic` fixture copies the executable into a fresh folder per test, so
each test sees only its own `logs` folder.

A test is made once for each system it runs on, and only for those:
  tamsic            every system (Linux, and the exe under Wine);
  linux_tamsic      Linux only (a Linux terminal, signals, gdb, valgrind);
  windows_tamsic    the exe under Wine only;
  a table whose rows run on different systems parametrises `tamsic` itself:
      @pytest.mark.parametrize("tamsic,case", per_platform(CASES, windows=...),
                               indirect=["tamsic"])
ORVALEN_E2E_PLATFORMS (e.g. "linux") switches systems off: their cases are
deselected, not skipped, so every skip in a summary is a real one.
"""
import os
import shutil
import subprocess

import pytest

from fake_drivers import remove_fake_dlls
from programs import LINUX_BUILD, ROOT, SWITCHED_ON, SYSTEMS, WINDOWS_BUILD, WINEPREFIX, Program, Result, per_platform  # noqa: F401 (the reliability harness reads them here)


def _parametrised_by_the_test(metafunc):
    for marker in metafunc.definition.iter_markers("parametrize"):
        names = marker.args[0]
        if isinstance(names, str):
            names = [name.strip() for name in names.split(",")]
        if "tamsic" in names:
            return True
    return False


def pytest_generate_tests(metafunc):
    """One case per system the test runs on (see the module's text)."""
    if "tamsic" not in metafunc.fixturenames or _parametrised_by_the_test(metafunc):
        return
    systems = [system for system in SYSTEMS if f"{system}_tamsic" in metafunc.fixturenames] or SYSTEMS
    wanted = [system for system in systems if system in SWITCHED_ON]
    if not wanted:
        # Kept for pytest_collection_modifyitems to deselect.
        wanted = [pytest.param(None, marks=pytest.mark.switched_off)]
    metafunc.parametrize("tamsic", wanted, indirect=True)


def pytest_collection_modifyitems(config, items):
    switched_off = [item for item in items if item.get_closest_marker("switched_off")]
    if switched_off:
        config.hook.pytest_deselected(items=switched_off)
        items[:] = [item for item in items if not item.get_closest_marker("switched_off")]


def pytest_configure(config):
    config.addinivalue_line("markers", "switched_off: a case for systems ORVALEN_E2E_PLATFORMS switched off")


def pytest_report_header(config):
    off = [system for system in SYSTEMS if system not in SWITCHED_ON]
    return f"systems: {', '.join(SWITCHED_ON)}" + (f" ({', '.join(off)} switched off)" if off else "")


@pytest.fixture(scope="session")
def wine_prefix():
    """A Wine prefix of our own, made once; no fake driver DLL in it before
    or after the run (an interrupted run may have left one)."""
    if not (WINEPREFIX / "system.reg").exists():
        WINEPREFIX.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, WINEPREFIX=str(WINEPREFIX), WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300, check=False)
        subprocess.run(["wineserver", "-w"], env=env, timeout=300, check=False)
    remove_fake_dlls(WINEPREFIX)
    yield WINEPREFIX
    remove_fake_dlls(WINEPREFIX)


@pytest.fixture
def tamsic(request, tmp_path):
    platform = request.param
    built = WINDOWS_BUILD / "tamsic.exe" if platform == "windows" else LINUX_BUILD / "tamsic"
    if not built.exists():
        pytest.skip(f"{built} is not built")
    if platform == "windows":
        if shutil.which("wine") is None:
            pytest.skip("wine is not installed")
        request.getfixturevalue("wine_prefix")
    shutil.copy2(built, tmp_path / built.name)
    return Program(platform, tmp_path)


@pytest.fixture
def linux_tamsic(tamsic):
    """For what only Linux shows (a terminal's escape sequences, signals)."""
    return tamsic


@pytest.fixture
def windows_tamsic(tamsic):
    """For what only the exe under Wine shows (the Windows console, DLL folders)."""
    return tamsic
