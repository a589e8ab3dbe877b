"""The built program and where it lives, for the end-to-end and reliability
tests (a plain module: test files cannot import a conftest, as both suites
have one)."""
import os
import pathlib
import signal
import subprocess

import pexpect
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINUX_BUILD = ROOT / os.environ.get("ORVALEN_LINUX_BUILD", "build/linux")
WINDOWS_BUILD = ROOT / "build" / "windows"
WINEPREFIX = ROOT / "build" / "wineprefix"
SYSTEMS = ("linux", "windows")
SWITCHED_ON = [name for name in os.environ.get("ORVALEN_E2E_PLATFORMS", ",".join(SYSTEMS)).split(",") if name]


# The signals the tests send the program. A suite started as a background
# job (`nohup scripts/test > log 2>&1 &`) has SIGINT and SIGHUP ignored, and
# the program keeps a signal that was ignored at its start ignored: it is
# started with them at their default disposition.
SENT_SIGNALS = (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT)


def signals_at_default():
    """preexec_fn of a started program (or of the debugger that starts it)."""
    for number in SENT_SIGNALS:
        signal.signal(number, signal.SIG_DFL)


class Result:
    def __init__(self, rc, raw, log, raw_err=b""):
        self.rc = rc
        self.raw = raw
        self.raw_err = raw_err
        self.out = raw.decode("utf-8", "replace").replace("\r\n", "\n")
        self.err = raw_err.decode("utf-8", "replace").replace("\r\n", "\n")
        self.log = log

    def __repr__(self):
        return (f"Result(rc={self.rc})\n--- out ---\n{self.out}\n--- err ---\n{self.err}"
                f"\n--- log ---\n{self.log}")


class Program:
    def __init__(self, platform, exe_dir):
        self.platform = platform
        self.exe_dir = exe_dir
        self.exe = exe_dir / ("tamsic.exe" if platform == "windows" else "tamsic")
        self.wineprefix = WINEPREFIX if platform == "windows" else None
        self.build = WINDOWS_BUILD if platform == "windows" else LINUX_BUILD

    def command(self, args):
        return (["wine", str(self.exe)] if self.platform == "windows" else [str(self.exe)]) + list(args)

    def environment(self, extra=None):
        env = dict(os.environ)
        if self.platform == "windows":
            env.update(WINEPREFIX=str(WINEPREFIX), WINEDEBUG="-all")
        env.update(extra or {})
        return env

    def log_files(self):
        folder = self.exe_dir / "logs"
        return sorted(folder.glob("tamsic_*.log")) if folder.is_dir() else []

    def log(self):
        files = self.log_files()
        if not files:
            return None
        with open(files[-1], encoding="utf-8", errors="replace", newline=None) as handle:
            return handle.read()

    def run(self, *args, input=b"", env=None, timeout=180):
        completed = subprocess.run(self.command(args), input=input, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment(env),
                                   cwd=self.exe_dir, timeout=timeout, preexec_fn=signals_at_default)
        return Result(completed.returncode, completed.stdout, self.log(), completed.stderr)

    def spawn(self, *args, env=None, timeout=60, dimensions=(40, 100)):
        command = self.command(args)
        return pexpect.spawn(command[0], command[1:], env=self.environment(env), cwd=str(self.exe_dir),
                             timeout=timeout, encoding="utf-8", codec_errors="replace", dimensions=dimensions,
                             preexec_fn=signals_at_default)


def per_platform(rows, windows=None, ids=str):
    """Parameters for `tamsic` and a table's columns: every row on Linux, and
    under Wine the rows for which `windows(row)` holds (all when None). A row
    is a tuple of columns or a single value; `ids` names it."""
    params = []
    for system in SYSTEMS:
        if system not in SWITCHED_ON:
            continue
        for row in rows:
            if system == "windows" and windows is not None and not windows(row):
                continue
            columns = row if isinstance(row, tuple) else (row,)
            params.append(pytest.param(system, *columns, id=f"{system}-{ids(row)}"))
    return params
