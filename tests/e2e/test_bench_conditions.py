"""How the program behaves on a real bench: output into a pipe that closes
early, runs started in the same second, signals from the system, the
terminal title, and folder names outside ASCII under Wine."""

import io
import re
import shutil
import signal
import subprocess
import time

import pexpect
import pytest

from programs import Program
from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from test_wizard_interrupt import start_heat_soak
from wizard_text import result_lines

DEMO_STANDARD_RUN = b"\n\n\ny\n\n\n"


def default_sigpipe():
    # Python ignores SIGPIPE and its children would inherit that; a shell
    # pipeline's programs start with it at its default.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)


def test_a_reader_that_leaves_early_loses_nothing(tamsic):
    # printf '\n\n\ny\n\n\n' | tamsic --demo | head -1
    child = subprocess.Popen(tamsic.command(["--demo"]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=tamsic.environment(), cwd=tamsic.exe_dir,
                             preexec_fn=default_sigpipe)
    child.stdin.write(DEMO_STANDARD_RUN)
    child.stdin.close()
    child.stdout.readline()
    child.stdout.close()
    assert child.wait(timeout=180) == 0
    [line] = result_lines(tamsic.log())
    assert line.startswith("RESULT|PASS|")


def test_runs_started_in_the_same_second_keep_their_own_logs(tamsic):
    # Earlier runs' logs hold every name of the coming minutes, so both runs
    # meet a clash whenever they start, and each other when in one second.
    logs = tamsic.exe_dir / "logs"
    logs.mkdir()
    now = time.time()
    earlier = {}
    for second in range(-2, 300):
        name = "tamsic_" + time.strftime("%Y%m%d-%H%M%S", time.localtime(now + second)) + ".log"
        (logs / name).write_text("an earlier run\n")
        earlier[name] = "an earlier run\n"
    runs = [subprocess.Popen(tamsic.command(["--demo"]), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=tamsic.environment(), cwd=tamsic.exe_dir)
            for _ in range(2)]
    for run in runs:
        run.stdin.write(DEMO_STANDARD_RUN)
        run.stdin.close()
    assert [run.wait(timeout=300) for run in runs] == [0, 0]

    new_logs = [path for path in tamsic.log_files() if path.name not in earlier]
    assert len(new_logs) == 2
    for path in new_logs:
        assert path.stem.rsplit("_", 1)[1] in ("2", "3")
        [line] = result_lines(path.read_text(encoding="utf-8"))
        assert line.startswith("RESULT|PASS|")
    for name, text in earlier.items():
        assert (logs / name).read_text() == text


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP])
def test_the_session_ending_during_a_sweep_stops_it_with_a_report(linux_tamsic, fake_drivers, number):
    mib = 1024 * 1024
    env = fake_drivers.environment(cuda=f"device = NVIDIA Fake | 0000:01:00.0 | {8192 * mib} | {400 * mib}\n")
    child = linux_tamsic.spawn(env=env)
    try:
        start_heat_soak(child, display_unknown=True)
        child.expect(r"verify \[", timeout=30)
        child.kill(number)
        child.expect("Released the VRAM allocation.", timeout=30)
        child.expect("RESULT: ABORTED", timeout=30)
        child.expect(pexpect.EOF, timeout=30)  # no menu follows
    finally:
        child.close()
    assert child.exitstatus == 128 + number
    [line] = result_lines(linux_tamsic.log())
    assert line.startswith("RESULT|ABORTED|device=0000:01:00.0|profile=Heat_soak|")
    report = fake_drivers.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)


def test_a_signal_at_a_prompt_ends_the_program_at_once(linux_tamsic):
    child = linux_tamsic.spawn("--demo")
    try:
        child.expect(r"Which GPU should be tested\?.*Enter = 2\]: ", timeout=30)
        child.kill(signal.SIGTERM)
        child.expect(pexpect.EOF, timeout=30)
    finally:
        child.close()
    assert child.signalstatus == signal.SIGTERM
    assert linux_tamsic.log().endswith("   3) Cancel and exit\n  Select [1-3, Enter = 2]: "), "flushed up to the prompt"


def test_an_ignored_interrupt_stays_ignored(linux_tamsic):
    # A background job of a script starts with SIGINT ignored: a Ctrl+C meant
    # for the foreground must not end it.
    command = linux_tamsic.command(["--demo"])
    child = pexpect.spawn(command[0], command[1:], env=linux_tamsic.environment(), cwd=str(linux_tamsic.exe_dir),
                          timeout=30, encoding="utf-8", preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        child.expect(r"Enter = 2\]: ")
        child.sendintr()
        child.sendline("3")  # Cancel and exit
        child.expect("Done.")
        child.expect(pexpect.EOF)
    finally:
        child.close()
    assert child.exitstatus == 0


@pytest.mark.parametrize("way_out", ["finish", "interrupt", "terminate"])
def test_the_terminal_title_is_given_back(linux_tamsic, way_out):
    child = linux_tamsic.spawn("--demo")
    child.logfile_read = io.StringIO()
    try:
        child.expect(r"Enter = 2\]: ")
        if way_out == "finish":
            child.sendline("3")
        elif way_out == "interrupt":
            child.sendintr()
        else:
            child.kill(signal.SIGTERM)
        child.expect(pexpect.EOF)
    finally:
        child.close()
    output = child.logfile_read.getvalue()
    push, title, pop = "\x1b[22;0t", "\x1b]0;Orvalen", "\x1b[23;0t"
    assert output.index(push) < output.index(title), "the old title is saved first"
    assert output.count(pop) == 1
    assert output.rstrip("\r\n").endswith(pop)


def test_a_folder_name_outside_ascii_shows_in_the_log_line(windows_tamsic):
    tamsic = windows_tamsic
    folder = tamsic.exe_dir / "Prüfstand"
    folder.mkdir()
    shutil.copy2(tamsic.exe, folder / tamsic.exe.name)
    program = Program("windows", folder)
    child = program.spawn("--demo", env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}, timeout=120,
                          dimensions=(40, 250))
    child.logfile_read = io.StringIO()
    try:
        for prompt, answer in [(r"Enter = 2\]", ""), (r"Enter = 2\]", ""), (r"Enter = 2\]", "1"),
                               (r"\[y/N\]", "y"), (r"\[Y/n\]", ""), (r"Enter = 4\]", "4")]:
            child.expect(prompt)
            child.send(answer + "\r")  # Wine's console takes Enter as CR
        child.expect(pexpect.EOF)
    finally:
        child.close()
    [log] = program.log_files()
    assert log.parent.parent.name == "Prüfstand"
    # Wine draws its console with escape sequences; the text is between them.
    shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", child.logfile_read.getvalue())
    assert re.search(r"Log file \.+ Z:\\.*\\Prüfstand\\logs\\" + re.escape(log.name), shown), shown[-2000:]
