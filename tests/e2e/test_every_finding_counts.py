"""Every finding counts, whatever ends the run: a word the GPU check saw wrong
once, wrong words followed by an error or a stop, and a bit that the first
failing pass cannot show all end as FAIL, with the console, the log and the
JSON report telling the same."""
import json
import signal

import jsonschema
import pexpect
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from test_findings_agree import BIT_LINE, CARD, MIB, SCHEMA
from test_gpu_verify import NVML
from wizard_text import result_lines

STUCK_20 = f"stuck_bit = 20 1 {MIB} 4096\n"
# Bit 0 of one word held at 1, bit 31 of the next held at 0: zeros shows the
# first; the complement written over the failing chunk and the patterns of
# the rest of the sweep show the second.
NEIGHBOURS = "stuck_bit = 0 1 65536 4\nstuck_bit = 31 0 65540 4\n"

# fault settings, --verify, the bits' classes, what the report adds
CASES = {
    # The second screen over the word is the pass's (the proof's is the first).
    "a word only the GPU read wrong": (
        f"kernel_misread = 7 {50 * MIB + 12} 2\n", "gpu", {7: "unstable"},
        "  GPU check only ......... 1 wrong words (bit 7) the host's re-read did not find - the host found 0 "
        "wrong words in the flagged chunks, the GPU counted 1"),
    # The synchronous reads back: the residency check's three of the link,
    # the failing chunk's second read, then the complement check's. The bit
    # was never read after being written at 1, so it cannot be called stuck.
    "wrong words, then an error": (
        STUCK_20 + "fail = cuMemcpyDtoH 1 5\n", "host", {20: "unstable"},
        "  Failure ................ cuMemcpyDtoH failed: CUDA_ERROR_INVALID_VALUE (invalid argument)"),
    "a bit the first failing pass cannot show, GPU": (NEIGHBOURS, "gpu", {0: "stuck at 1", 31: "stuck at 0"}, None),
    "a bit the first failing pass cannot show, host": (NEIGHBOURS, "host", {0: "stuck at 1", 31: "stuck at 0"},
                                                       None),
}


def report_json(tamsic):
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    return data


@pytest.mark.parametrize("case", list(CASES))
def test_the_finding_fails_the_run(tamsic, fake_drivers, case):
    fault, verify, classes, line = CASES[case]
    env = fake_drivers.environment(cuda=CARD + fault, nvml=NVML)
    run = tamsic.run("--run", "--profile", "quick", "--verify", verify, "--json", "r.json", env=env)
    assert run.rc == 1, run
    out = run.out.replace("\r\n", "\n")
    assert "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED" in out
    if line:
        assert line in out
    data = report_json(tamsic)
    assert data["verdict"] == "FAIL"
    assert {int(bit): kind for bit, kind in BIT_LINE.findall(out)} == classes
    assert {entry["bit"]: entry["class"] for entry in data["bits"]} == classes
    assert [line.split("|")[1] for line in result_lines(run.log)] == ["FAIL"]
    assert (data["gpu_check_only"] is not None) == ("GPU check only" in (line or ""))
    assert (data["failure"] is not None) == ("Failure" in (line or ""))
    cuda = fake_drivers.cuda_report()
    assert (cuda["live_allocations"], cuda["live_contexts"]) == (0, 0)


# A slow link, so that a stop lands in the failing pass, after its first chunk.
SLOW_LINK = f"link_rate = {40 * MIB}\n"


@pytest.mark.parametrize("stop, status", [("Ctrl+C", 1), (signal.SIGTERM, 128 + signal.SIGTERM)],
                         ids=["Ctrl+C", "SIGTERM"])
def test_wrong_words_then_a_stop_fail(linux_tamsic, fake_drivers, stop, status):
    env = fake_drivers.environment(cuda=CARD + STUCK_20 + SLOW_LINK, nvml=NVML)
    child = linux_tamsic.spawn("--run", "--profile", "quick", "--verify", "host", "--json", "r.json", env=env)
    child.expect(r"verify \[", timeout=60)  # the first chunk, and its wrong words, are verified
    if stop == "Ctrl+C":
        child.sendintr()
    else:
        child.kill(stop)
    child.expect_exact("RESULT: FAIL  --  VRAM CORRUPTION DETECTED", timeout=60)
    child.expect(pexpect.EOF, timeout=60)
    child.close()
    assert child.exitstatus == status, (child.exitstatus, child.signalstatus)
    log = linux_tamsic.log()
    assert "  Stopped ................ before completion (" in log
    assert [line.split("|")[1] for line in result_lines(log)] == ["FAIL"]
    data = report_json(linux_tamsic)
    assert (data["verdict"], data["errors"]) == ("FAIL", 1024)
    assert data["stopped"] == ("Ctrl+C" if stop == "Ctrl+C" else f"the session ended, exit status {status}")
