"""Release packages: the Windows zip runs under Wine from wherever it is
unpacked; the .deb installs tamsic in /usr/bin, whose logs then go to the
user's state folder. Each package is made here from the build tree."""
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import zipfile

import pytest

from programs import LINUX_BUILD, ROOT, WINDOWS_BUILD, WINEPREFIX

VERSION = re.search(r"project\(orvalen VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
VERSION_TEXT = f"Orvalen {VERSION}\nDeveloped by Dravenholt - Made with love \u2665\n"


def make_packages(build):
    if not (build / "CMakeCache.txt").exists():
        pytest.skip(f"{build} is not configured")
    subprocess.run(["cmake", "--build", str(build), "--target", "package"], check=True,
                   stdout=subprocess.DEVNULL, timeout=1200)


def output(command, env=None, cwd=None):
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, cwd=cwd,
                               timeout=300)
    return completed.returncode, completed.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def test_the_zip_unpacks_to_a_folder_that_runs_under_wine(tmp_path, wine_prefix):
    if shutil.which("wine") is None:
        pytest.skip("wine is not installed")
    make_packages(WINDOWS_BUILD)
    name = f"orvalen-{VERSION}-windows-x64"
    with zipfile.ZipFile(WINDOWS_BUILD / f"{name}.zip") as archive:
        archive.extractall(tmp_path)
    folder = tmp_path / name
    assert {entry.name for entry in folder.iterdir()} == {"tamsic.exe", "README.md", "NOTICE.txt", "docs"}
    assert {entry.name for entry in (folder / "docs").iterdir()} == {
        "json-report.md", "json-report.schema.json", "json-runs.schema.json", "gpu-list.schema.json",
        "wizard.md"}  # not the developers' notes
    assert "All rights reserved" in (folder / "NOTICE.txt").read_text()
    env = dict(os.environ, WINEPREFIX=str(wine_prefix), WINEDEBUG="-all")
    assert output(["wine", str(folder / "tamsic.exe"), "--version"], env=env, cwd=tmp_path) == (0, VERSION_TEXT)


def test_the_tarball_holds_the_program_and_its_docs(tmp_path):
    make_packages(LINUX_BUILD)
    name = f"orvalen-{VERSION}-linux-x64"
    with tarfile.open(LINUX_BUILD / f"{name}.tar.gz") as archive:
        archive.extractall(tmp_path)
    folder = tmp_path / name
    assert (folder / "share" / "doc" / "orvalen" / "docs" / "json-report.md").exists()
    assert output([str(folder / "bin" / "tamsic"), "--version"]) == (0, VERSION_TEXT)


def dpkg_usable():
    if shutil.which("dpkg") is None:
        return "dpkg is not installed"
    if os.geteuid() != 0:
        return "installing a package needs root"
    if subprocess.run(["dpkg", "-s", "orvalen"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        return "an orvalen package is installed already; it is left alone"
    return None


@pytest.fixture
def installed_deb():
    reason = dpkg_usable()
    if reason:
        pytest.skip(reason)
    make_packages(LINUX_BUILD)
    deb = LINUX_BUILD / f"orvalen_{VERSION}_amd64.deb"
    subprocess.run(["dpkg", "-i", str(deb)], check=True, stdout=subprocess.DEVNULL, timeout=300)
    try:
        yield pathlib.Path("/usr/bin/tamsic")
    finally:
        subprocess.run(["dpkg", "-r", "orvalen"], check=True, stdout=subprocess.DEVNULL, timeout=300)


def test_the_deb_installs_tamsic_whose_logs_go_to_the_state_folder(installed_deb, tmp_path):
    assert output([str(installed_deb), "--version"], cwd=tmp_path) == (0, VERSION_TEXT)
    base = {key: value for key, value in os.environ.items() if key not in ("XDG_STATE_HOME", "HOME")}
    cases = [({"XDG_STATE_HOME": str(tmp_path / "state"), "HOME": str(tmp_path / "home")}, tmp_path / "state"),
             ({"HOME": str(tmp_path / "home")}, tmp_path / "home" / ".local" / "state")]
    for extra, state in cases:
        rc, out = output([str(installed_deb), "--run", "--demo", "--profile", "quick"], env=dict(base, **extra),
                         cwd=tmp_path)
        assert rc == 0, out
        [log] = (state / "orvalen" / "logs").glob("tamsic_*.log")
        assert f"  Log file ............... {log}\n" in out
        assert "RESULT|PASS|" in log.read_text(encoding="utf-8")
    assert not pathlib.Path("/usr/bin/logs").exists()


def test_the_deb_passes_lintian_and_its_manual_page_renders(tmp_path):
    if shutil.which("lintian") is None or shutil.which("man") is None:
        pytest.skip("lintian or man is not installed")
    make_packages(LINUX_BUILD)
    deb = LINUX_BUILD / f"orvalen_{VERSION}_amd64.deb"
    completed = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=600)
    report = completed.stdout.decode("utf-8", "replace")
    assert [line for line in report.splitlines() if line.startswith("E:")] == [], report
    fields = subprocess.run(["dpkg-deb", "--field", str(deb), "Depends", "Recommends", "Maintainer"],
                            stdout=subprocess.PIPE, check=True).stdout.decode()
    assert "Recommends: libvulkan1\n" in fields, fields  # the Vulkan path's loader
    assert re.search(r"libc6 \(>= 2\.\d+\)", fields), fields  # versioned, as dpkg-shlibdeps writes them
    assert re.search(r"Maintainer: .+ <[^@>]+@[^>]+>", fields), fields
    subprocess.run(["dpkg-deb", "--extract", str(deb), str(tmp_path)], check=True)
    page = tmp_path / "usr" / "share" / "man" / "man1" / "tamsic.1.gz"
    rendered = subprocess.run(["man", "--warnings", "-l", str(page)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"),
                              timeout=60)
    assert rendered.returncode == 0 and rendered.stderr == b"", rendered.stderr
    text = rendered.stdout.decode("utf-8", "replace")
    assert "tamsic - console VRAM diagnostic" in text and "--log-dir folder" in text
    sections = re.findall(r"^([A-Z][A-Z ]+)$", text, re.M)
    assert {"OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES"} <= set(sections), sections
    for named in ("NO_COLOR", "TAMSIC_VULKAN_VALIDATION", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "tamsic-shop.conf",
                  "/usr/libexec/orvalen/"):
        assert named in text, named
    for name in ("copyright", "changelog.gz", "docs/fleet.md", "docs/fleet/tamsic-job.yaml"):
        assert (tmp_path / "usr" / "share" / "doc" / "orvalen" / name).is_file()
