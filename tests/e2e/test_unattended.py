"""--run and --list: one command per card, the verdict as exit status, and
the JSON report checked against its schema."""
import json
import pathlib
import re
import signal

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
                                "verify": "auto", "keep_going": False}
    assert data["driver"] == {"display_driver": "550.54.14", "cuda_version": "12.4"}
    assert data["telemetry"]["before"]["temperature_c"] == 45
    assert data["telemetry"]["before"]["fan_percent"] is None
    assert [p["pattern"] for p in data["passes"]][0] == "all zeros (0x00000000)"
    if fault:
        # Ones and 0x55555555 write the bit at 1.
        assert data["bits"] == [{"bit": 20, "read_as_1": 0, "read_as_0": 2048, "class": "stuck at 0"}]
        assert data["first_mismatches"][0] == {"offset": MIB, "expected": 0xFFFFFFFF, "actual": 0xFFEFFFFF}
        assert data["masks"] == [{"mask": 0x00100000, "count": 2048}]
        assert data["second_read"] == {"stored": 2048, "read_only": 0, "changing": 0}
        assert data["error_map"] == [2048] + [0] * 63
        assert data["regions"] == [{"first": MIB, "last": MIB + 4092, "words": 2048, "bits": [20],
                                    "classes": ["stuck at 0"],
                                    "patterns": ["all ones (0xFFFFFFFF)", "checkerboard (0x55555555)"]}]
        assert data["ended_by"] == "plan"
    else:
        assert (data["bits"], data["first_mismatches"], data["masks"], data["regions"]) == ([], [], [], [])
        assert (data["regions_more"], data["ended_by"]) == (0, "plan")
        assert data["second_read"] == {"stored": 0, "read_only": 0, "changing": 0}
        assert data["error_map"] == [0] * 64
    # The fake card keeps no memory health: every figure is null.
    assert set(data["memory_health"]["before"].values()) == {None}
    assert "Start the test now?" not in run.out and "checklist" not in run.out
    assert fake_drivers.cuda_report()["live_allocations"] == 0


def test_a_display_card_is_tested_with_allow_display(tamsic, fake_drivers):
    env = fake_drivers.environment(cuda=CARD, nvml=nvml(1))
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", "--allow-display", env=env)
    assert run.rc == 0, run
    assert report(tamsic)["device"]["drives_display"] == "yes"


SMALL_CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {100 * MIB}\n"

# Why nothing was tested: the line on stderr, the reason in the RESULT line
# and the JSON report, and the card when one was chosen.
NOT_TESTED = [
    ("bad_arguments", None, None, ["--size", "85"], "--size takes 80, 90 or 95, not '85' - see '{program} --help'", False),
    ("no_driver", None, None, [], "  No usable GPU - nothing was tested.", False),
    ("no_gpu", "driver_version = 12040\n", None, [], "  No usable GPU - nothing was tested.", False),
    ("gpu_not_found", CARD, nvml(0), ["--gpu", "3"], "  No GPU matches --gpu 3 - nothing was tested.", False),
    ("display_refused", CARD, nvml(1), [], "  GPU #0 drives a display - it was not tested.", True),
    ("display_refused", CARD, nvml(None), [],
     "  Cannot tell whether GPU #0 drives a display - it was not tested.", True),
    ("too_little_vram", SMALL_CARD, nvml(0), [], "  Too little free VRAM - nothing was tested.", True),
    ("allocation_refused", CARD + "alloc_ceiling = 1048576\n", nvml(0), [],
     "  The driver refused the allocation - nothing was tested.", True),
]


@pytest.mark.parametrize("reason, cuda, nvml_text, args, message, names_gpu", NOT_TESTED)
def test_a_run_that_tests_nothing_says_why(tamsic, fake_drivers, reason, cuda, nvml_text, args, message, names_gpu):
    (tamsic.exe_dir / "r.json").write_text("an older report")
    env = fake_drivers.environment(cuda=cuda, nvml=nvml_text)
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", *args, env=env)
    program = "tamsic.exe" if tamsic.platform == "windows" else "tamsic"
    message = message.format(program=program)
    assert run.rc == 2, run
    assert run.err == message + "\n"
    [line] = result_lines(run.log)
    device, profile = ("0000:01:00.0" if names_gpu else "", "" if reason == "bad_arguments" else "Quick")
    assert line == f"RESULT|NOT_TESTED|reason={reason}|device={device}|profile={profile}|bytes=0|errors=0|seconds=0.00"
    data = report(tamsic)
    assert (data["verdict"], data["reason"], data["demo"]) == ("NOT_TESTED", reason, False)
    assert data["message"] == message.split(" - see")[0].strip()
    assert (data["gpu"] is not None) == names_gpu
    if names_gpu:
        assert data["gpu"]["bus_id"] == "0000:01:00.0" and data["gpu"]["index"] == 0
    if reason != "bad_arguments":
        assert data["settings"] == {"profile": "Quick", "percent": 90, "tested_bytes": 0, "minutes": None}
    if cuda is not None:
        assert fake_drivers.cuda_report()["live_allocations"] == 0
    if reason == "display_refused":
        assert fake_drivers.cuda_report().get("calls.cuMemAlloc", 0) == 0
        assert "  Add --allow-display to test it anyway." in run.out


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

    listed = tamsic.run("--list", env=dict(env, NO_COLOR="1"))
    assert "  * = recommended: NVML reports no display on it, so the whole framebuffer is available\n" in listed.out



LEGENDS = [
    ((1, 0), "recommended: NVML reports no display on it, so the whole framebuffer is available"),
    ((1, 1), "the last GPU, suggested because NVML reports none of them free of a display; "
             "--run tests it only with --allow-display"),
    ((None, None), "the last GPU, suggested because NVML reports none of them free of a display; "
                   "--run tests it only with --allow-display"),
]


@pytest.mark.parametrize("displays, legend", LEGENDS)
def test_the_list_legend_gives_the_real_reason(tamsic, fake_drivers, displays, legend):
    env = fake_drivers.environment(cuda=CARD + SECOND_CARD, nvml=nvml(*displays))
    listed = tamsic.run("--list", env=env)
    assert listed.rc == 0, listed
    assert f"  * = {legend}\n" in listed.out


LIST_SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "gpu-list.schema.json").read_text())
THIRD_CARD = f"device = NVIDIA RTX A4000 | 0000:81:00.0 | {16 * GIB} | {300 * MIB}\n"


@pytest.mark.parametrize("cuda", [None, CARD, CARD + SECOND_CARD + THIRD_CARD], ids=["0 cards", "1 card", "3 cards"])
def test_list_as_json_on_standard_output(tamsic, fake_drivers, cuda):
    env = fake_drivers.environment(cuda=cuda, nvml=nvml(1, 0) if cuda else None)
    listed = tamsic.run("--list", "--json", "-", env=env)
    assert listed.rc == (0 if cuda else 2), listed
    data = json.loads(listed.out)
    jsonschema.validate(data, LIST_SCHEMA, cls=jsonschema.Draft202012Validator)
    cards = [line.split(" = ")[1].split(" | ") for line in (cuda or "").splitlines()]
    assert [(g["index"], g["bus_id"], g["name"], g["total_bytes"], g["free_bytes"], g["uuid"]) for g in data["gpus"]] == [
        (i, bus_id, name, int(total), int(free), None) for i, (name, bus_id, total, free) in enumerate(cards)]
    if cuda is None:
        assert (data["reason"], data["recommendation"]) == ("no_driver", None)
        assert listed.err.endswith("  No usable GPU - nothing to list.\n")
        return
    # The table went to stderr. NVML reports the second card free of a
    # display; with one card that card is the only choice.
    assert "PCI address" in listed.err
    assert data["reason"] is None
    assert [g["recommended"] for g in data["gpus"]] == [i == min(1, len(cards) - 1) for i in range(len(cards))]
    assert [g["drives_display"] for g in data["gpus"]] == ["yes", "no", "unknown"][:len(cards)]
    assert fake_drivers.cuda_report()["live_contexts"] == 0


def test_list_as_csv_and_json_file(tamsic, fake_drivers):
    quoted = f'device = NVIDIA "Quoted", Card | 0000:41:00.0 | {12 * GIB} | {200 * MIB}\n'
    env = fake_drivers.environment(cuda=CARD + quoted, nvml=nvml(0))
    listed = tamsic.run("--list", "--csv", "--json=gpus.json", env=env)
    assert listed.rc == 0, listed
    assert listed.out.splitlines() == [
        "index,bus_id,uuid,name,total_bytes,free_bytes,drives_display,recommended",
        f"0,0000:01:00.0,,NVIDIA GeForce RTX 3090,{24 * GIB},{180 * MIB},no,yes",
        f'1,0000:41:00.0,,"NVIDIA ""Quoted"", Card",{12 * GIB},{200 * MIB},unknown,no',
    ]
    data = json.loads((tamsic.exe_dir / "gpus.json").read_text())
    jsonschema.validate(data, LIST_SCHEMA, cls=jsonschema.Draft202012Validator)
    assert [g["name"] for g in data["gpus"]] == ["NVIDIA GeForce RTX 3090", 'NVIDIA "Quoted", Card']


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
    child.expect(r"pass 1 of \d+, sweep 1 of 2  all zeros", timeout=30)
    child.expect(r"verify \[", timeout=30)  # reading back
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 4
    assert report(linux_tamsic)["verdict"] == "ABORTED"


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_the_end_of_the_session_exits_with_128_plus_the_signal(linux_tamsic, signal_number):
    """The sweep stops between chunks, the ABORTED report and RESULT line
    are written, then the exit status names the signal, as the wizard's."""
    child = linux_tamsic.spawn("--run", "--demo", "--profile", "thorough", "--json", "r.json")
    child.expect(r"verify \[", timeout=30)
    child.kill(signal_number)
    child.expect_exact("RESULT: ABORTED", timeout=30)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 128 + signal_number, (child.exitstatus, child.signalstatus)
    assert [line.split("|")[1] for line in result_lines(linux_tamsic.log())] == ["ABORTED"]
    assert report(linux_tamsic)["verdict"] == "ABORTED"


def test_a_report_that_cannot_be_written_is_refused_before_the_test(tamsic):
    (tamsic.exe_dir / "r.json").mkdir()  # a folder where the file should go
    run = tamsic.run("--run", "--demo", "--profile", "quick", "--json", "r.json")
    assert run.rc == 2, run
    assert run.err.startswith("--json cannot write to 'r.json': it is a folder - see "), run.err
    assert "RESULT|NOT_TESTED|reason=bad_arguments|" in run.log
    assert not list(tamsic.exe_dir.glob("*.tmp"))
