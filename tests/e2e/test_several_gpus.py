"""--run --gpu all and lists: the cards tested at once, each with its own
log and RESULT line, one JSON document with a `runs` array, the worst
verdict as exit status, and one stop request stopping every card."""
import json
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import time

import jsonschema
import pexpect
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import LINUX_BUILD
from wizard_text import result_lines

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
CARD_SCHEMA = json.loads((DOCS / "json-report.schema.json").read_text())
RUNS_SCHEMA = json.loads((DOCS / "json-runs.schema.json").read_text())

GRACE_SECONDS = 5
MIB = 1024 * 1024
GIB = 1024 * MIB
BUS_IDS = ["0000:01:00.0", "0000:41:00.0", "0000:81:00.0"]
# 180 MiB free on each: 90 % is 162 MiB, small enough for a quick test.
CARDS = "".join(f"device = NVIDIA Fake {n} | {bus} | {24 * GIB} | {180 * MIB}\n" for n, bus in enumerate(BUS_IDS))
STUCK_ON_SECOND = f"stuck_bit_on = 1 20 0 {MIB} 4096\n"


def nvml(displays=(0, 0, 0)):
    text = "driver_version = 550.54.14\n"
    for n, (bus, display) in enumerate(zip(BUS_IDS, displays)):
        text += f"device = NVIDIA Fake {n} | 0000{bus}\ntemperature = 45\ndisplay_active = {display}\n"
    return text


def runs_report(program, name="r.json"):
    data = json.loads((program.exe_dir / name).read_text(encoding="utf-8"))
    # Each run against the card's schema, which the layout's schema names.
    layout = json.loads(json.dumps(RUNS_SCHEMA).replace(json.dumps(CARD_SCHEMA["$id"]), '"#/$defs/card"'))
    layout["$defs"] = {"card": {"type": "object"}}
    jsonschema.validate(data, layout, cls=jsonschema.Draft202012Validator)
    for run in data["runs"]:
        jsonschema.validate(run, CARD_SCHEMA, cls=jsonschema.Draft202012Validator)
    return data


def card_logs(program):
    """The cards' own logs by bus id (the run's own log has no bus id)."""
    logs = {}
    for path in program.log_files():
        for bus in BUS_IDS:
            if path.name.endswith("_" + bus.replace(":", "-") + ".log"):
                logs[bus] = path.read_text(encoding="utf-8", errors="replace")
    return logs


def check_metrics(path, data):
    """Each card's lines, labelled as its report names it, with its verdict
    and errors; promtool's linter, where it is installed, passes the file."""
    text = path.read_text(encoding="utf-8")
    for n, run in enumerate(data["runs"]):
        bus_id = run["device"]["bus_id"]
        labels = (f'gpu="{n}",bus_id="{bus_id}",uuid="",name="NVIDIA Fake {n}",UUID="",'
                  f'pci_bus_id="0000{bus_id.upper()}",Hostname="{socket.gethostname()}"')
        assert f'tamsic_gpu_verdict{{{labels},verdict="{run["verdict"]}"}} 1\n' in text
        assert f'tamsic_gpu_errors{{{labels}}} {run["errors"]}\n' in text
    if shutil.which("promtool"):
        with open(path, "rb") as handle:
            checked = subprocess.run(["promtool", "check", "metrics"], stdin=handle, capture_output=True, timeout=60)
        assert checked.returncode == 0, checked.stdout + checked.stderr


def test_three_cards_one_stuck_bit(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARDS + STUCK_ON_SECOND, nvml=nvml())
    run = tamsic.run("--run", "--gpu", "all", "--profile", "quick", "--json", "r.json", "--prom", "m.prom", env=env)
    assert run.rc == 1, run
    data = runs_report(tamsic)
    check_metrics(tamsic.exe_dir / "m.prom", data)
    assert (data["schema"], data["verdict"]) == (2, "FAIL")
    assert [(r["device"]["bus_id"], r["verdict"]) for r in data["runs"]] == list(
        zip(BUS_IDS, ["PASS", "FAIL", "PASS"]))
    assert data["runs"][1]["bits"] == [{"bit": 20, "read_as_1": 0, "read_as_0": 2048, "class": "stuck at 0"}]
    logs = card_logs(tamsic)
    assert sorted(logs) == BUS_IDS
    for bus, verdict in zip(BUS_IDS, ["PASS", "FAIL", "PASS"]):
        [line] = result_lines(logs[bus])
        assert line.startswith(f"RESULT|{verdict}|device={bus}|profile=Quick|"), line
    assert [r["log"].replace("\\", "/").rsplit("/", 1)[-1] for r in data["runs"]] == [
        pathlib.Path(p).name for p in sorted(str(p) for p in tamsic.log_files()) if "_0000-" in p]
    # The reports follow each other in index order, after the sweeps.
    out = run.out.replace("\r\n", "\n")
    starts = [out.index(f" GPU #{n}  NVIDIA Fake {n}  [{bus}]") for n, bus in enumerate(BUS_IDS)]
    assert starts == sorted(starts)
    assert out.index("RESULT: FAIL", starts[1]) < starts[2]
    report = fake_drivers.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)


@pytest.mark.parametrize("gpu, displays, args, status, tested, announced", [
    ("all", (0, 1, 0), [], 0, ["0000:01:00.0", "0000:81:00.0"], "Testing 2 GPUs at once - Ctrl+C stops all of them."),
    ("all", (0, 1, 0), ["--allow-display"], 0, BUS_IDS, "Testing 3 GPUs at once"),
    ("2,0000:01:00.0,0", (0, 0, 0), [], 0, ["0000:01:00.0", "0000:81:00.0"], "Testing 2 GPUs at once"),
    # A listed card left untested is no pass: the status says not tested.
    ("0,1", (0, 1, 0), [], 2, ["0000:01:00.0"], "Testing 1 GPU - Ctrl+C stops it."),
], ids=["all leaves a display card out", "allow display", "list in any order, named twice", "listed display card"])
def test_which_cards_are_tested(tamsic, fake_drivers, gpu, displays, args, status, tested, announced):
    env = fake_drivers.environment(cuda=CARDS, nvml=nvml(displays))
    run = tamsic.run("--run", "--gpu", gpu, "--profile", "quick", "--json", "r.json", *args, env=env)
    assert run.rc == status, run
    assert f"\n  {announced}" in run.out, run
    runs = runs_report(tamsic)["runs"]
    assert [r["device"]["bus_id"] for r in runs if r["verdict"] == "PASS"] == tested
    refused = [r for r in runs if r["verdict"] == "NOT_TESTED"]
    assert [(r["reason"], r["gpu"]["bus_id"]) for r in refused] == (
        [("display_refused", "0000:41:00.0")] if gpu == "0,1" else [])


@pytest.mark.parametrize("gpu, displays, reason", [
    ("0,7", (0, 0, 0), "gpu_not_found"),
    ("all", (1, 1, 1), "display_refused"),
])
def test_nothing_chosen_is_not_tested(tamsic, fake_drivers, gpu, displays, reason):
    env = fake_drivers.environment(cuda=CARDS, nvml=nvml(displays))
    run = tamsic.run("--run", "--gpu", gpu, "--json", "r.json", env=env)
    assert run.rc == 2, run
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, CARD_SCHEMA, cls=jsonschema.Draft202012Validator)
    assert (data["verdict"], data["reason"]) == ("NOT_TESTED", reason)


def test_a_listed_card_whose_allocation_is_refused_makes_the_run_not_tested(tamsic, fake_drivers):
    """Card 0 passes, card 1's driver refuses every allocation: a script
    that trusts the status or the verdict must not believe both passed."""
    env = fake_drivers.environment(cuda=CARDS + f"alloc_ceiling = {MIB} 1\n", nvml=nvml())
    run = tamsic.run("--run", "--gpu", "0,1", "--profile", "quick", "--json", "r.json", "--prom", "m.prom", env=env)
    assert run.rc == 2, run
    data = runs_report(tamsic)
    assert data["verdict"] == "NOT_TESTED"
    assert [(r["verdict"], r.get("reason")) for r in data["runs"]] == [("PASS", None),
                                                                      ("NOT_TESTED", "allocation_refused")]
    assert 'tamsic_gpu_verdict{gpu="1",bus_id="0000:41:00.0"' in (tamsic.exe_dir / "m.prom").read_text()
    assert fake_drivers.cuda_report()["live_allocations"] == 0


SMALL_CARDS = "".join(f"device = NVIDIA Fake {n} | {bus} | {24 * GIB} | {100 * MIB}\n" for n, bus in enumerate(BUS_IDS))


@pytest.mark.parametrize("gpu, cuda, displays, why", [
    ("0,1", CARDS, (1, 1, 0), ["  GPU #0 drives a display - it was not tested.",
                               "  GPU #1 drives a display - it was not tested."]),
    ("all", SMALL_CARDS, (0, 0, 0), [f"  GPU #{n}: Too little free VRAM - nothing was tested." for n in range(3)]),
], ids=["every listed card drives a display", "every card has too little memory"])
def test_a_run_that_tests_no_card_says_why_on_standard_error(tamsic, fake_drivers, gpu, cuda, displays, why):
    env = fake_drivers.environment(cuda=cuda, nvml=nvml(displays))
    run = tamsic.run("--run", "--gpu", gpu, "--profile", "quick", "--json", "r.json", env=env)
    assert run.rc == 2, run
    assert run.err.replace("\r\n", "\n").splitlines() == why, run
    assert runs_report(tamsic)["verdict"] == "NOT_TESTED"


def wait_for_every_card(program, child, text, timeout=180):
    """Reads the cards' logs (written line by line) while draining the
    terminal, so that Wine's console does not block."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        logs = card_logs(program)
        if len(logs) == len(BUS_IDS) and all(text in log for log in logs.values()):
            return
        child.expect([pexpect.TIMEOUT, pexpect.EOF], timeout=0.1)
    raise AssertionError(f"{text!r} never reached every card's log: {card_logs(program)}")


def test_ctrl_c_stops_every_card(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARDS, nvml=nvml())
    child = tamsic.spawn("--run", "--gpu", "all", "--profile", "heat-soak", "--minutes", "5", "--json", "r.json",
                         env=env)
    try:
        wait_for_every_card(tamsic, child, "  pass 1")
        child.sendintr()
        child.expect(pexpect.EOF, timeout=120)
    finally:
        child.close()
    assert child.exitstatus == 4, (child.exitstatus, child.signalstatus)
    logs = card_logs(tamsic)
    assert [[line.split("|")[1] for line in result_lines(logs[bus])] for bus in BUS_IDS] == [["ABORTED"]] * 3
    data = runs_report(tamsic)
    assert (data["verdict"], [r["verdict"] for r in data["runs"]]) == ("ABORTED", ["ABORTED"] * 3)
    report = fake_drivers.cuda_report()
    live = ["live_allocations", "live_contexts", "live_streams", "live_host_buffers", "live_modules"]
    assert [report[name] for name in live] == [0] * len(live), report


def test_a_burst_of_sigterms_stops_every_card_as_one(linux_tamsic, fake_drivers):
    """A supervisor repeating its signal while the cards answer the first:
    one record per card, the status the signal's."""
    env = fake_drivers.environment(cuda=CARDS, nvml=nvml())
    child = linux_tamsic.spawn("--run", "--gpu", "all", "--profile", "heat-soak", "--minutes", "5", "--json",
                               "r.json", "--prom", "m.prom", env=env)
    try:
        wait_for_every_card(linux_tamsic, child, "  pass 1")
        for _ in range(4):
            child.kill(signal.SIGTERM)
            time.sleep(0.05)
        child.expect(pexpect.EOF, timeout=120)
    finally:
        child.close()
    assert child.exitstatus == 128 + signal.SIGTERM, (child.exitstatus, child.signalstatus)
    logs = card_logs(linux_tamsic)
    assert [[line.split("|")[1] for line in result_lines(logs[bus])] for bus in BUS_IDS] == [["ABORTED"]] * 3
    data = runs_report(linux_tamsic)
    assert [r["verdict"] for r in data["runs"]] == ["ABORTED"] * 3
    check_metrics(linux_tamsic.exe_dir / "m.prom", data)


def test_the_wizard_offers_all_secondary_gpus(tamsic, fake_drivers):
    """Offered when two or more cards drive no display; the card that drives
    one is left out. Each card's status comes first, the size and profile
    are asked once for all, each card's bench checklist is confirmed, and
    the run ends at the "What next?" menu, which offers each card's page."""
    env = fake_drivers.environment(cuda=CARDS + STUCK_ON_SECOND, nvml=nvml((0, 0, 1)))
    # All secondary GPUs, 95 %, Quick, the checklist for the first card only.
    cancelled = tamsic.run(input=b"4\n3\n1\ny\n\n", env=env)
    assert cancelled.rc == 0 and "Cancelled - the test was not started." in cancelled.out, cancelled
    assert not (tamsic.exe_dir / "w.json").exists()
    run = tamsic.run("--json", "w.json", input=b"4\n3\n1\ny\ny\n\n", env=env)
    assert run.rc == 0, run
    out = run.out.replace("\r\n", "\n")
    assert "   4) All secondary GPUs (2 at once)\n   5) Cancel and exit" in out
    started = out.index("  Start the test now?")
    assert [out.count(step) for step in ("[3/7]", "[4/7]", "[5/7]", "[7/7]")] == [2, 1, 1, 1], out
    assert out.rindex("[3/7]") < started and out.rindex("[7/7]") < started
    assert "2 GPUs will be tested at once: Quick, 95% of each one's free VRAM." in out
    menu = out[out.index("  What next?"):]
    for card in (0, 1):
        assert f"Open the report page of GPU #{card} in the browser" in menu, menu
    data = runs_report(tamsic, "w.json")
    assert [(r["device"]["bus_id"], r["verdict"], r["settings"]["profile"], r["settings"]["percent"])
            for r in data["runs"]] == [("0000:01:00.0", "PASS", "Quick", 95), ("0000:41:00.0", "FAIL", "Quick", 95)]
    assert data["verdict"] == "FAIL"


# Card 1's 40th read-back never returns, as a driver call on a wedged card.
STUCK_READ = "hang = cuMemcpyDtoH 40 1\n"
# How long a run may take past the moment it has to end: a bound against a
# hang, not a timing.
SLACK_SECONDS = 20


def stuck_card_run(program, fake_drivers, stuck=STUCK_READ, profile=("thorough",)):
    env = fake_drivers.environment(cuda=CARDS + stuck, nvml=nvml())
    return program.spawn("--run", "--gpu", "all", "--profile", *profile, "--json", "r.json", "--prom", "m.prom",
                         env=env)


def stalled_faults(run):
    return [fault for fault in run["hardware_faults"] if fault["kind"] == "gpu_lost"]


def wait_until_stuck(program, child, timeout=180):
    """Until card 1's log has stopped growing for a while."""
    deadline = time.monotonic() + timeout
    last, still = None, 0
    while time.monotonic() < deadline:
        size = len(card_logs(program).get(BUS_IDS[1], ""))
        still = still + 1 if size == last and size > 0 else 0
        if still >= 15:  # 1.5 s without a line
            return
        last = size
        child.expect([pexpect.TIMEOUT, pexpect.EOF], timeout=0.1)
    raise AssertionError(f"card 1 never got stuck: {card_logs(program)}")


# The sanitizer build pauses between a working card's lines for longer than
# the quiet that tells a stuck card here; the native and ThreadSanitizer runs
# take this case.
@pytest.mark.skipif("asan" in LINUX_BUILD.name, reason="a sanitizer build's pauses look like a stuck card")
def test_one_stop_request_ends_a_run_with_a_stuck_card_within_the_grace_period(linux_tamsic, fake_drivers):
    """One SIGTERM, as timeout, systemd and Kubernetes send it: cards 0 and 2
    stop at once; card 1, stuck in the driver, is given up once the grace
    period has passed, as a card that stopped responding. Every card's
    RESULT line, the JSON and the metrics are written; the status is the
    signal's."""
    child = stuck_card_run(linux_tamsic, fake_drivers)
    try:
        wait_until_stuck(linux_tamsic, child)
        child.kill(signal.SIGTERM)
        signalled = time.monotonic()
        child.expect(pexpect.EOF, timeout=GRACE_SECONDS + SLACK_SECONDS)
        took = time.monotonic() - signalled
    finally:
        child.close()
    assert child.exitstatus == 128 + signal.SIGTERM, (child.exitstatus, child.signalstatus)
    assert took >= GRACE_SECONDS - 0.5, took
    logs = card_logs(linux_tamsic)
    assert [[line.split("|")[1] for line in result_lines(logs[bus])] for bus in BUS_IDS] == [
        ["ABORTED"], ["FAIL"], ["ABORTED"]]
    data = runs_report(linux_tamsic)
    assert [r["verdict"] for r in data["runs"]] == ["ABORTED", "FAIL", "ABORTED"]
    assert [len(stalled_faults(r)) for r in data["runs"]] == [0, 1, 0]
    assert stalled_faults(data["runs"][1])[0]["text"].startswith("the GPU stopped responding while ")
    assert stalled_faults(data["runs"][1])[0]["text"].endswith(": no answer within 5 s of the stop request")
    check_metrics(linux_tamsic.exe_dir / "m.prom", data)


@pytest.mark.parametrize("stuck, profile", [
    (STUCK_READ, ("thorough",)),
    # Back 15 s after it began, failing, while the other cards still run: the
    # thread that was given up adds nothing.
    ("hang = cuMemcpyDtoH 40 1 15\n", ("heat-soak", "--minutes", "1")),
], ids=["never returns", "returns late"])
def test_a_card_stuck_in_the_driver_without_a_stop_fails_and_the_others_go_on(tamsic, fake_drivers, stuck, profile):
    """No request at all: the stuck read-back runs past its bound (the floor,
    for so small a call), card 1 FAILs as a GPU that stopped responding, and
    cards 0 and 2 finish and PASS; the program then ends without waiting for
    the stuck call."""
    if tamsic.platform == "windows" and "heat-soak" in profile:
        pytest.skip("the late return is the same program logic under Wine; a minute's run is enough on Linux")
    child = stuck_card_run(tamsic, fake_drivers, stuck, profile)
    try:
        child.expect(pexpect.EOF, timeout=600)
    finally:
        child.close()
    assert child.exitstatus == 1, (child.exitstatus, child.signalstatus)
    logs = card_logs(tamsic)
    assert [[line.split("|")[1] for line in result_lines(logs[bus])] for bus in BUS_IDS] == [
        ["PASS"], ["FAIL"], ["PASS"]]
    data = runs_report(tamsic)
    assert (data["verdict"], [r["verdict"] for r in data["runs"]]) == ("FAIL", ["PASS", "FAIL", "PASS"])
    faults = stalled_faults(data["runs"][1])
    assert len(faults) == 1 and re.search(r": its driver call \(\S+ \S+ of work\) did not return within \d+ s$",
                                          faults[0]["text"]), faults
    assert "  The GPU stopped responding while " in logs[BUS_IDS[1]]
    # Card 1's call, back late or never, wrote no page beside its record.
    pages = sorted(path.name for path in (tamsic.exe_dir / "logs").glob("tamsic_*.html"))
    assert [page.rsplit("_", 1)[1] for page in pages] == ["0000-01-00.0.html", "0000-81-00.0.html"], pages
    check_metrics(tamsic.exe_dir / "m.prom", data)
