"""Ctrl+C (SIGINT) at every stage of a run on Linux, in the demo and with
the fake driver. At a prompt, during the allocation and during the report
it ends the program the way an interrupted program ends; during the sweep
it is a stop request: the sweep stops, the memory is released, the report
says so and the wizard goes on; several presses act as one; and the next
run is not affected.

The stages inside a run last microseconds, so a debugger stops the program
at the stage's first call and delivers the signal there; prompts and the
repeated presses go through a real pseudo-terminal."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

import jsonschema
import pexpect
import pytest

from reliability_harness import signals_at_default

needs_gdb = pytest.mark.skipif(shutil.which("gdb") is None, reason="gdb is not installed")

QUICK_TWICE = b"\n\n1\ny\n\n1\n4\n"  # Quick test, run again, exit
ABORTED = "  RESULT: ABORTED  --  test stopped before completion"
PASSED = "  RESULT: PASS  --  no VRAM corruption detected"
RELEASED = "  Released the VRAM allocation."


def result_statuses(log):
    return [line.split("|")[1] for line in log.replace("\r\n", "\n").split("\n") if line.startswith("RESULT|")]


def run_under_gdb(program, args, answers, breakpoint, env=None, presses=1, timeout=120):
    """Runs the program under gdb with `answers` as standard input; the first
    time `breakpoint` is reached the program receives SIGINT there and goes
    on. With several `presses` the handler, entered with SIGINT blocked, is
    sent the next one each time, so it runs that many times back to back in
    one stage, as quick presses would. (Not by calling raise() in the
    program: gdb cannot make calls on every CPU.) Returns (how it ended,
    console text)."""
    folder = program.exe_dir
    (folder / "answers").write_bytes(answers)
    script = folder / "interrupt.gdb"
    script.write_text("\n".join([
        "set pagination off",
        "set confirm off",
        "set breakpoint pending on",
        "handle SIGINT nostop noprint pass",
        "set $presses = 1",
        f"tbreak {breakpoint}",
        "commands",
        "silent",
        "signal SIGINT",
        "end",
        *([] if presses == 1 else [
            "break 'platform::(anonymous namespace)::on_signal'",
            "commands",
            "silent",
            f"if $presses < {presses}",
            "set $presses = $presses + 1",
            "signal SIGINT",
            "else",
            "continue",
            "end",
            "end",
        ]),
        f"run {' '.join(args)} < answers > console",
        'printf "SIGINT sent %d times\\n", $presses',
        "",
    ]))
    environment = program.environment(env)
    if "ASAN_OPTIONS" in os.environ:
        # LeakSanitizer cannot run under a debugger; the other suites cover leaks.
        environment["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
    completed = subprocess.run(["gdb", "-q", "-batch", "-x", str(script), str(program.exe)], cwd=folder,
                               env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, timeout=timeout, preexec_fn=signals_at_default)
    report = completed.stdout.decode("utf-8", "replace")
    assert "Temporary breakpoint 1" in report and f"SIGINT sent {presses} times" in report, report
    if "terminated with signal SIGINT" in report:
        ending = "SIGINT"
    elif "exited normally" in report:
        ending = 0
    else:
        found = re.search(r"exited with code (\d+)", report)
        assert found, report
        ending = int(found.group(1), 8)
    console = (folder / "console").read_bytes().decode("utf-8", "replace")
    return ending, console


# stage, demo breakpoint, fake-driver breakpoint, whether the sweep was armed
STAGES = [
    ("allocation", "SimulatedMemoryBackend::allocate", "cuMemAlloc_v2", False),
    ("write stage", "SimulatedMemoryBackend::fill", "cuMemsetD32_v2", True),
    ("verify stage", "SimulatedMemoryBackend::read", "cuMemcpyDtoHAsync_v2", True),
    ("report", "render_report", "render_report", False),
]


@needs_gdb
@pytest.mark.parametrize("backend", ["demo", "fake driver"])
@pytest.mark.parametrize("stage,demo_break,fake_break,armed", STAGES, ids=[stage[0] for stage in STAGES])
def test_interrupt_during_a_run(linux_tamsic, request, backend, stage, demo_break, fake_break, armed):
    if backend == "demo":
        args, env, breakpoint, bench = ["--demo"], None, demo_break, None
    else:
        bench = request.getfixturevalue("fake_bench")
        bench.cuda_lines.append("jit_refuse = the host path's stages are interrupted")
        args, env, breakpoint = [], bench.environment(), fake_break
    ending, console = run_under_gdb(linux_tamsic, args, QUICK_TWICE, breakpoint, env)
    log = linux_tamsic.log()
    if armed:
        # A stop request: this run reports stopped, the next one is whole.
        assert ending == 0, console
        assert console.count(ABORTED) == 1 and console.count(PASSED) == 1, console
        assert console.index(RELEASED) < console.index(ABORTED)  # released before the report
        assert console.count(RELEASED) == 2
        assert result_statuses(log) == ["ABORTED", "PASS"]
        assert console.rstrip("\n").endswith("Done.")
        if bench:
            report = bench.cuda_report()
            assert (report["live_allocations"], report["live_contexts"]) == (0, 0)
            assert report["calls.cuMemFree"] == report["calls.cuMemAlloc"] == 2
    else:
        # Not a stop request: the program ends at once, as interrupted.
        assert ending == "SIGINT", console
        assert "RESULT:" not in console and result_statuses(log) == []
        assert "Done." not in console
        if stage == "report":
            assert log.rstrip("\n").endswith(RELEASED)
    if bench and not armed:
        assert bench.cuda_report() is None  # the process ended before any unload


# Answers up to a prompt, and the prompt's text.
DEMO_PROMPTS = [
    ("GPU selection", "", r"Which GPU should be tested\?.*Select \[1-3, Enter = 2\]: "),
    ("tested size", "\n", r"How much of the free VRAM.*Select \[1-3, Enter = 2\]: "),
    ("profile", "\n\n", r"How hard should the card be tested\?.*Select \[1-4, Enter = 2\]: "),
    ("minutes", "\n\n4\n", r"for how many minutes\? \[1-720, Enter = 10\]: "),
    ("checklist", "\n\n1\n", r"want to continue \[y/N\]: "),
    ("start", "\n\n1\ny\n", r"Start the test now\? \[Y/n\]: "),
    ("after review", "\n\n1\n\n", r"What would you like to do\?.*Select \[1-3, Enter = 3\]: "),
    ("after run", "\n\n1\ny\n\n", r"What next\?.*Select \[1-5, Enter = 4\]: "),
]


def interrupt_at_prompt(program, args, answers, prompt, env=None):
    child = program.spawn(*args, env=env, timeout=60)
    try:
        for line in answers.split("\n")[:-1] if answers else []:
            child.sendline(line)
        child.expect(re.compile(prompt, re.S))
        time.sleep(0.2)  # the program is now waiting at the prompt
        child.sendintr()
        child.expect(pexpect.EOF)
    finally:
        child.close()
    return child


@pytest.mark.parametrize("name,answers,prompt", DEMO_PROMPTS, ids=[prompt[0] for prompt in DEMO_PROMPTS])
def test_interrupt_at_a_demo_prompt(linux_tamsic, name, answers, prompt):
    child = interrupt_at_prompt(linux_tamsic, ["--demo"], answers, prompt)
    assert child.signalstatus == signal.SIGINT
    # Everything up to the prompt reached the log, the prompt's text too.
    last = linux_tamsic.log().replace("\r\n", "\n").rstrip("\n").split("\n")[-1]
    assert re.search(prompt.split(".*")[-1] + "$", last), last


def test_interrupt_at_the_retry_question(linux_tamsic, fake_bench):
    fake_bench.fail("cuMemAlloc", 2, "every")
    child = interrupt_at_prompt(linux_tamsic, [], "\n\n1\ny\n\n", r"Try again with different settings\? \[Y/n\]: ",
                                env=fake_bench.environment())
    assert child.signalstatus == signal.SIGINT


def test_interrupt_at_the_no_gpu_menu(linux_tamsic, fake_bench):
    fake_bench.fail("cuInit", 999)
    child = interrupt_at_prompt(linux_tamsic, [], "", r"Re-scan for NVIDIA GPUs.*Select \[1-3, Enter = 3\]: ",
                                env=fake_bench.environment())
    assert child.signalstatus == signal.SIGINT


@needs_gdb
@pytest.mark.parametrize("backend,breakpoint", [("demo", "SimulatedMemoryBackend::read"),
                                                ("fake driver", "cuMemcpyDtoHAsync_v2")], ids=["demo", "fake driver"])
def test_several_presses_act_as_one(linux_tamsic, request, backend, breakpoint):
    args, env, bench = ["--demo"], None, None
    if backend == "fake driver":
        bench = request.getfixturevalue("fake_bench")
        bench.cuda_lines.append("jit_refuse = the host path's reads are interrupted")
        args, env = [], bench.environment()
    ending, console = run_under_gdb(linux_tamsic, args, QUICK_TWICE, breakpoint, env, presses=3)
    assert ending == 0, console
    assert console.count(ABORTED) == 1 and console.count(PASSED) == 1, console
    assert result_statuses(linux_tamsic.log()) == ["ABORTED", "PASS"]
    if bench:
        report = bench.cuda_report()
        assert (report["live_allocations"], report["live_contexts"]) == (0, 0)


def stop_a_thorough_sweep(child):
    """Starts a Thorough run with the defaults, presses Ctrl+C in its first
    pass and waits for the ABORTED report and the after-run menu."""
    for answer in ["", "", "3", "y", ""]:
        child.sendline(answer)
    child.expect(r"pass 1\b[^\n]*?  ")
    child.sendintr()
    child.expect_exact(ABORTED)
    child.expect(r"What next\?.*Enter = 4\]: ")


def test_ctrl_c_after_a_stopped_sweep_ends_the_program(linux_tamsic):
    """Once a stopped sweep has returned, Ctrl+C has its usual meaning again:
    at the next prompt it ends the program, and the stopped run's result
    line is already in the log."""
    child = linux_tamsic.spawn("--demo", timeout=90)
    try:
        stop_a_thorough_sweep(child)
        time.sleep(0.2)
        child.sendintr()
        child.expect(pexpect.EOF)
    finally:
        child.close()
    assert child.signalstatus == signal.SIGINT
    assert result_statuses(linux_tamsic.log()) == ["ABORTED"]


MIB = 1024 * 1024

# Where the first pass is when Ctrl+C comes, the fake driver's settings for
# it, the output that shows the run has got there, and how the run ends.
DEAD_CARD_STOPS = [
    # The host reads the garbage back over a link slowed to 64 MiB/s, so
    # that the pass lasts seconds; the wrong words of its first chunk are
    # counted, so the run fails.
    ("host verify", ["jit_refuse = the host verifies the dead card", f"link_rate = {64 * MIB}"], r"verify \[",
     "FAIL", 1),
    # The pass is written and the GPU verify kernel is being proved on it:
    # nothing has been verified yet.
    ("kernel proof", [], "wrote ", "ABORTED", 4),
]
RESULT_LINES = {"ABORTED": ABORTED, "FAIL": "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED"}


@pytest.mark.parametrize("stage,settings,reached,verdict,status", DEAD_CARD_STOPS,
                         ids=[stop[0] for stop in DEAD_CARD_STOPS])
def test_ctrl_c_in_the_first_pass_over_a_dead_card(linux_tamsic, fake_bench, report_figure, stage, settings, reached,
                                                   verdict, status):
    """A card whose whole allocation reads back as garbage: Ctrl+C in the
    first pass of a Quick run ends the run with its report and its result
    line (FAIL once wrong words were counted, else ABORTED), and the driver
    has nothing left open. The time from the signal to the report goes to
    the reliability figures."""
    fake_bench.cuda_lines += ["dead_region = 0 0", *settings]
    child = linux_tamsic.spawn("--run", "--profile", "quick", env=fake_bench.environment(), timeout=180)
    try:
        child.expect(reached)
        child.sendintr()
        signalled = time.monotonic()
        child.expect_exact(RESULT_LINES[verdict])
        report_figure(f"Ctrl+C to the {verdict} report ({stage}): {(time.monotonic() - signalled) * 1000:.0f} ms")
        child.expect(pexpect.EOF)
    finally:
        child.close()
    assert child.exitstatus == status
    assert result_statuses(linux_tamsic.log()) == [verdict]
    report = fake_bench.cuda_report()
    live = ["live_allocations", "live_contexts", "live_streams", "live_host_buffers", "live_modules"]
    assert [report[name] for name in live] == [0] * len(live), report


class WineTerminal:
    """The exe under Wine on a pseudo-terminal. Wine redraws its console with
    cursor moves, so progress is read from the run log (written line by line)
    while the terminal output is drained to keep Wine from blocking."""

    def __init__(self, program, args, env=None):
        self.program = program
        self.child = program.spawn(*args, env=env, timeout=60)

    def log(self):
        logs = self.program.log_files()
        return logs[-1].read_text(encoding="utf-8", errors="replace") if logs else ""

    def wait_for(self, text, timeout=180):
        """A bound against a hang only: Wine on a loaded machine is slow."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return
            self.child.expect([pexpect.TIMEOUT, pexpect.EOF], timeout=0.1)
        raise AssertionError(f"{text!r} never reached the log:\n{self.log()[-2000:]}")

    def answer(self, prompt, text):
        self.wait_for(prompt)
        self.child.send(text + "\r")  # Wine's console reads Enter as CR

    def finish(self):
        self.child.expect(pexpect.EOF, timeout=60)
        self.child.close()
        return self.child


HEAT_SOAK_ONE_MINUTE = [("Enter = 2]: ", ""), ("Enter = 2]: ", ""), ("Enter = 2]: ", "4"), ("Enter = 10]: ", "1"),
                        ("[y/N]: ", "y"), ("[Y/n]: ", "")]


def test_wine_ctrl_c_during_a_sweep(windows_tamsic):
    """The Windows console control handler: Ctrl+C while the sweep runs is a
    stop request, and the wizard goes on."""
    terminal = WineTerminal(windows_tamsic, ["--demo"])
    for prompt, text in HEAT_SOAK_ONE_MINUTE:
        terminal.answer(prompt, text)
    terminal.wait_for("  pass 1")
    terminal.child.sendintr()
    terminal.wait_for("RESULT|ABORTED|")
    terminal.answer("Enter = 4]: ", "4")
    child = terminal.finish()
    assert child.exitstatus == 0
    log = terminal.log()
    assert log.index("  Released the VRAM allocation.") < log.index("  RESULT: ABORTED  --  test stopped before completion")
    assert log.rstrip("\n").endswith("Done.")


def test_wine_ctrl_c_at_a_prompt(windows_tamsic):
    terminal = WineTerminal(windows_tamsic, ["--demo"])
    terminal.wait_for("  Select [1-3, Enter = 2]: ")
    terminal.child.sendintr()
    terminal.finish()
    # Wine does not pass the interrupted status on; the log shows where the
    # program ended: at the prompt, with no answer recorded.
    log = terminal.log()
    assert log.endswith("  Select [1-3, Enter = 2]: ")
    assert "Done." not in log


def json_verdict(program, name="r.json"):
    return json.loads((program.exe_dir / name).read_text(encoding="utf-8"))


# A second request 0.05 to 0.5 s after the first, SIGINT and SIGTERM by
# turns: it comes while the sweep answers the first, or while the report,
# the RESULT line and the JSON are being written.
SECOND_REQUESTS = [(delay, [signal.SIGINT, signal.SIGTERM][n % 2])
                   for n, delay in enumerate([0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5])]


@pytest.mark.parametrize("delay,number", SECOND_REQUESTS,
                         ids=[f"{signal.Signals(n).name}-{d}s" for d, n in SECOND_REQUESTS])
def test_a_second_request_soon_after_the_first_loses_nothing(linux_tamsic, delay, number):
    child = linux_tamsic.spawn("--run", "--demo", "--profile", "thorough", "--json", "r.json", "--prom", "m.prom")
    try:
        child.expect(r"verify \[", timeout=60)
        child.kill(number)
        time.sleep(delay)
        child.kill(number)
        child.expect(pexpect.EOF, timeout=60)
    finally:
        child.close()
    assert (child.exitstatus, child.signalstatus) == (4 if number == signal.SIGINT else 128 + number, None)
    assert result_statuses(linux_tamsic.log()) == ["ABORTED"]
    assert json_verdict(linux_tamsic)["verdict"] == "ABORTED"
    assert 'verdict="ABORTED"} 1' in (linux_tamsic.exe_dir / "m.prom").read_text()


GRACE_SECONDS = 5
REPORT_SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_card_stuck_in_the_driver_is_ended_after_the_grace_period(linux_tamsic, fake_bench, number):
    """The first read-back never returns. The first request cannot stop the
    sweep, a quick second one acts as one, and one after the grace period
    ends the program with the card's record written as it stands."""
    fake_bench.cuda_lines += ["jit_refuse = the host reads back", "hang = cuMemcpyDtoHAsync_v2 1"]
    child = linux_tamsic.spawn("--run", "--profile", "quick", "--json", "r.json", "--prom", "m.prom",
                               env=fake_bench.environment())
    try:
        child.expect("timed device fills", timeout=60)  # the pass is written
        time.sleep(1)  # the read-back has begun, and hangs
        child.kill(number)
        signalled = time.monotonic()
        time.sleep(0.3)
        child.kill(number)
        assert child.isalive()
        time.sleep(GRACE_SECONDS - (time.monotonic() - signalled) + 0.5)
        assert child.isalive()  # no request after the first one's grace yet
        child.kill(number)
        child.expect_exact("did not answer the stop request within 5 s", timeout=30)
        child.expect(pexpect.EOF, timeout=30)
    finally:
        child.close()
    if number == signal.SIGINT:
        assert child.signalstatus == signal.SIGINT
    else:
        assert child.exitstatus == 128 + number
    assert result_statuses(linux_tamsic.log()) == ["ABORTED"]
    report = json_verdict(linux_tamsic)
    jsonschema.validate(report, REPORT_SCHEMA, cls=jsonschema.Draft202012Validator)
    assert (report["verdict"], [p["pattern"] for p in report["passes"]]) == ("ABORTED", ["all zeros (0x00000000)"])
    assert any("did not answer the stop request" in warning for warning in report["warnings"])
    assert 'verdict="ABORTED"} 1' in (linux_tamsic.exe_dir / "m.prom").read_text()


def test_wine_a_second_ctrl_c_soon_after_the_first_loses_nothing(windows_tamsic):
    """The console control handler runs on a thread of its own: a second
    Ctrl+C 0.2 s after the first acts as one there too."""
    terminal = WineTerminal(windows_tamsic, ["--run", "--demo", "--profile", "thorough", "--json", "r.json"])
    terminal.wait_for("  pass 1")
    terminal.child.sendintr()
    time.sleep(0.2)
    terminal.child.sendintr()
    child = terminal.finish()
    assert child.exitstatus == 4
    assert result_statuses(terminal.log()) == ["ABORTED"]
    assert json_verdict(windows_tamsic)["verdict"] == "ABORTED"
