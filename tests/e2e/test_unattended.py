"""--run and --list: one command per card, the verdict as exit status, and
the JSON report checked against its schema."""
import json
import pathlib
import re

import jsonschema
import pexpect
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import result_lines

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
# 180 MiB free: 90 % is 162 MiB, small enough for a quick test.
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
SECOND_CARD = f"device = NVIDIA GeForce RTX 3060 | 0000:41:00.0 | {12 * GIB} | {200 * MIB}\n"
STUCK_BIT = f"stuck_bit = 20 0 {MIB} 4096\n"


def nvml(*displays):
    """NVML for the cards above, each with its display state (None: not reported)."""
    cards = [("NVIDIA GeForce RTX 3090", "00000000:01:00.0"), ("NVIDIA GeForce RTX 3060", "00000000:41:00.0")]
    text = "driver_version = 550.54.14\n"
    for (name, bus_id), display in zip(cards, displays):
        text += f"device = {name} | {bus_id}\ntemperature = 45\n"
        if display is not None:
            text += f"display_active = {display}\n"
    return text


def report(program, name="r.json"):
    data = json.loads((program.exe_dir / name).read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    return data


def errors_of(result_line):
    return int(re.search(r"\|errors=(\d+)\|", result_line).group(1))


@pytest.mark.parametrize("fault, status, verdict", [(STUCK_BIT, 1, "FAIL"), ("", 0, "PASS")])
def test_verdict_is_the_exit_status_and_the_json_report(tamsic, fake_drivers, fault, status, verdict):
    env = fake_drivers.environment(cuda=CARD + fault, nvml=nvml(0))
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", env=env)
    assert run.rc == status, run
    [line] = result_lines(run.log)
    assert line.startswith(f"RESULT|{verdict}|device=0000:01:00.0|profile=Quick|")
    data = report(tamsic)
    assert (data["verdict"], data["errors"]) == (verdict, errors_of(line))
    assert data["device"]["bus_id"] == "0000:01:00.0" and data["device"]["drives_display"] == "no"
    assert data["settings"] == {"profile": "Quick", "percent": 90, "tested_bytes": 169869312, "minutes": None,
                                "verify": "auto"}
    assert data["driver"] == {"display_driver": "550.54.14", "cuda_version": "12.4"}
    assert data["telemetry"]["before"]["temperature_c"] == 45
    assert data["telemetry"]["before"]["fan_percent"] is None
    assert [p["pattern"] for p in data["passes"]][0] == "all zeros (0x00000000)"
    if fault:
        assert data["bits"] == [{"bit": 20, "read_as_1": 0, "read_as_0": 1024, "class": "stuck at 0"}]
        assert data["first_mismatches"][0] == {"offset": MIB, "expected": 0xFFFFFFFF, "actual": 0xFFEFFFFF}
        assert data["masks"] == [{"mask": 0x00100000, "count": 1024}]
        assert data["second_read"] == {"stored": 1024, "read_only": 0, "changing": 0}
        assert data["error_map"] == [1024] + [0] * 63
    else:
        assert (data["bits"], data["first_mismatches"], data["masks"]) == ([], [], [])
        assert data["second_read"] == {"stored": 0, "read_only": 0, "changing": 0}
        assert data["error_map"] == [0] * 64
    # The fake card keeps no memory health: every figure is null.
    assert set(data["memory_health"]["before"].values()) == {None}
    assert "Start the test now?" not in run.out and "checklist" not in run.out
    assert fake_drivers.cuda_report()["live_allocations"] == 0


@pytest.mark.parametrize("displays, args, status, reason", [
    ((1,), [], 2, "  GPU #0 drives a display - it was not tested."),
    ((None,), [], 2, "  Cannot tell whether GPU #0 drives a display - it was not tested."),
    ((1,), ["--allow-display"], 0, None),
])
def test_a_display_card_needs_allow_display(tamsic, fake_drivers, displays, args, status, reason):
    env = fake_drivers.environment(cuda=CARD, nvml=nvml(*displays))
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", *args, env=env)
    assert run.rc == status, run
    cuda = fake_drivers.cuda_report()
    if reason:
        assert reason in run.out
        assert "  Add --allow-display to test it anyway." in run.out
        assert cuda.get("calls.cuMemAlloc", 0) == 0 and cuda["live_allocations"] == 0
        assert result_lines(run.log) == []
        assert not (tamsic.exe_dir / "r.json").exists()
    else:
        assert report(tamsic)["device"]["drives_display"] == "yes"


def test_nothing_to_test_without_a_driver(tamsic, fake_drivers):
    run = tamsic.run("--run", "--json", "r.json", env=fake_drivers.environment())
    assert run.rc == 2, run
    assert "  No usable GPU - nothing was tested." in run.out
    assert not (tamsic.exe_dir / "r.json").exists()


@pytest.mark.parametrize("args, message", [
    (["--run", "--size", "85"], "--size takes 80, 90 or 95, not '85'"),
    (["--run", "--profile"], "--profile needs a value"),
    (["--run", "--minutes", "721"], "--minutes takes a whole number from 1 to 720, not '721'"),
    (["--run", "--gpu", "card1"], "--gpu takes an index or a PCI bus id, not 'card1'"),
    (["--run", "--colour"], "'--colour' is not an option of --run"),
])
def test_bad_arguments_exit_2_with_one_line(tamsic, args, message):
    run = tamsic.run(*args)
    program = "tamsic.exe" if tamsic.platform == "windows" else "tamsic"
    assert run.rc == 2, run
    assert run.out == f"{message} - see '{program} --help'\n"


def test_list_and_choose_among_two_cards(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD + SECOND_CARD, nvml=nvml(1, 0))
    listed = tamsic.run("--list", env=env)
    assert listed.rc == 0, listed
    assert "  #    PCI address      VRAM        Free        Display  Name" in listed.out
    assert "  0    0000:01:00.0     24.00 GiB   180.00 MiB  yes      NVIDIA GeForce RTX 3090" in listed.out
    assert "* 1    0000:41:00.0     12.00 GiB   200.00 MiB  no       NVIDIA GeForce RTX 3060" in listed.out
    assert fake_drivers.cuda_report()["live_contexts"] == 0

    # The recommended card by default; another by its bus id in NVML's spelling.
    for args, bus_id in [([], "0000:41:00.0"), (["--gpu", "00000000:01:00.0", "--allow-display"], "0000:01:00.0")]:
        run = tamsic.run("--run", "--profile", "quick", "--size", "80", "--json", "r.json", *args, env=env)
        assert run.rc == 0, run
        data = report(tamsic)
        assert (data["device"]["bus_id"], data["settings"]["percent"]) == (bus_id, 80)

    run = tamsic.run("--run", "--gpu", "2", env=env)
    assert run.rc == 2 and "  No GPU matches --gpu 2 - nothing was tested." in run.out


def test_list_without_a_usable_gpu_exits_2(tamsic, fake_drivers):
    assert tamsic.run("--list", env=fake_drivers.environment()).rc == 2


def test_the_wizard_writes_the_last_run(tamsic):
    # Quick run, then "Run the test again", then Exit.
    run = tamsic.run("--demo", "--json", "w.json", input=b"\n\n1\ny\n\n1\n\n")
    assert run.rc == 0, run
    assert len(result_lines(run.log)) == 2
    data = report(tamsic, "w.json")
    assert (data["verdict"], data["demo"], data["log"] is not None) == ("PASS", True, True)
    assert not list(tamsic.exe_dir.glob("*.tmp"))


def test_ctrl_c_during_the_sweep_is_aborted(linux_tamsic):
    child = linux_tamsic.spawn("--run", "--demo", "--profile", "thorough", "--json", "r.json")
    child.expect("pass 1/2  all zeros", timeout=30)
    child.expect(r"verify \[", timeout=30)  # reading back
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 4
    assert report(linux_tamsic)["verdict"] == "ABORTED"


def test_a_report_that_cannot_be_written_is_said_and_the_verdict_kept(tamsic):
    (tamsic.exe_dir / "r.json").mkdir()  # a folder where the file should go
    run = tamsic.run("--run", "--demo", "--profile", "quick", "--json", "r.json")
    assert run.rc == 0, run
    assert "  Could not write the JSON report: cannot replace r.json: " in run.out
    assert not list(tamsic.exe_dir.glob("*.tmp"))
