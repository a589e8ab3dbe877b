"""What the reliability runs share: the end-to-end harness loaded under a
name of its own (both suites' conftest modules are called conftest), and a
runner that measures the child's peak memory."""

import importlib.util
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
E2E = HERE.parent / "e2e"
for folder in (E2E, HERE):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

_spec = importlib.util.spec_from_file_location("e2e_harness", E2E / "conftest.py")
harness = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(harness)

from programs import signals_at_default  # noqa: E402 (the path is set above)

LINUX_BUILD = harness.LINUX_BUILD
WINDOWS_BUILD = harness.WINDOWS_BUILD
per_platform = harness.per_platform
SANITIZED = "asan" in LINUX_BUILD.name
GNU_TIME = "/usr/bin/time"


class Measured:
    """One finished run: exit status (a program ended by a signal gives a
    non-zero status either way: negative without GNU time, 128 + the signal
    with it), the console text, the log as bytes and as text (None without a
    log), peak resident memory in bytes (0 where it cannot be told) and
    whether the run had to be killed at its time limit."""

    def __init__(self, rc, raw, log_raw, peak_rss, timed_out):
        self.rc = rc
        self.raw = raw
        self.out = raw.decode("utf-8", "replace").replace("\r\n", "\n")
        self.log_raw = log_raw
        self.log = None if log_raw is None else log_raw.decode("utf-8", "replace").replace("\r\n", "\n")
        self.peak_rss = peak_rss
        self.timed_out = timed_out

    def __repr__(self):
        tail = self.out[-3000:]
        return (f"Measured(rc={self.rc}, timed_out={self.timed_out}, peak_rss={self.peak_rss})\n"
                f"--- out (tail) ---\n{tail}")


def measured_run(program, args=(), input=b"", env=None, timeout=60):
    """Runs the program with `input` as its whole standard input. On Linux
    GNU time starts it and tells its peak memory (a child forked from this
    Python process would carry the parent's memory in its own figure).
    Past `timeout` seconds the program is killed and `timed_out` is set."""
    command = program.command(args)
    measure = program.platform == "linux" and os.path.exists(GNU_TIME)
    with tempfile.TemporaryDirectory() as scratch:
        rss_file = pathlib.Path(scratch) / "rss"
        if measure:
            command = [GNU_TIME, "-q", "-f", "%M", "-o", str(rss_file)] + command
        stdin_path = pathlib.Path(scratch) / "stdin"
        stdin_path.write_bytes(input)
        with open(stdin_path, "rb") as stdin, tempfile.TemporaryFile() as stdout:
            child = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                     env=program.environment(env), cwd=program.exe_dir, start_new_session=True,
                                     preexec_fn=signals_at_default)
            timed_out = False
            try:
                child.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            stdout.seek(0)
            raw = stdout.read()
        text = rss_file.read_text().split() if measure and rss_file.exists() else []
        peak = int(text[-1]) * 1024 if text and text[-1].isdigit() else 0
    logs = [path for path in program.log_files() if path.is_file()]
    log_raw = logs[-1].read_bytes() if logs else None
    return Measured(child.returncode, raw, log_raw, peak, timed_out)
