"""Cards tested through Vulkan, on the machine's real driver: Mesa's lavapipe
("llvmpipe", a conformant Vulkan driver on the CPU), which a run lists only
with --allow-software and tests on at most 256 MiB. Natively the test fault
layer (tests/fakes/vulkan_layer) breaks it the way the fake CUDA driver
breaks its card, and both APIs must come to the same findings."""
import json
import os
import pathlib
import subprocess
import sys

import jsonschema
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import LINUX_BUILD
from wizard_text import result_lines

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
SCHEMA = json.loads((DOCS / "json-report.schema.json").read_text())
LIST_SCHEMA = json.loads((DOCS / "gpu-list.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
# 90 % of 256 MiB free: the fake card's free VRAM, and a software device's cap.
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {256 * MIB}\ndriver_version = 12040\n"
NVML = "driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\ndisplay_active = 0\n"
TESTED = 241590272
LAYER = {"VK_ADD_LAYER_PATH": str(LINUX_BUILD / "fakes" / "vulkan-layer"),
         "VK_INSTANCE_LAYERS": "VK_LAYER_ORVALEN_faults"}
QUICK = ("--profile", "quick", "--json", "r.json")
# Core, synchronization and GPU-assisted validation, from the host's layer
# (it loads under Wine too, through the host's loader) behind the fault
# layer; it writes what it finds to the standard output.
CHECKED = {"VK_LAYER_ENABLES": "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT:"
                               "VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_EXT"}
FAULTS_CHECKED = dict(CHECKED, VK_ADD_LAYER_PATH=LAYER["VK_ADD_LAYER_PATH"],
                      VK_INSTANCE_LAYERS="VK_LAYER_ORVALEN_faults:VK_LAYER_KHRONOS_validation")


def listed(tamsic, *args, env=None):
    run = tamsic.run("--list", "--json", "-", *args, env=env)
    return run, json.loads(run.out) if run.out.strip() else None


def software_device(tamsic):
    """The software device's index with --allow-software; skips without one."""
    run, data = listed(tamsic, "--api", "vulkan", "--allow-software")
    devices = [gpu for gpu in (data or {"gpus": []})["gpus"] if gpu["software"]]
    if not devices:
        pytest.skip(f"no software Vulkan device here: {run}")
    return devices[0]


def report(tamsic):
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    return data


def test_the_software_device_is_listed_only_when_allowed_and_never_recommended(tamsic):
    device = software_device(tamsic)
    assert (device["api"], device["recommended"], device["drives_display"]) == ("vulkan", False, "no")
    assert device["total_bytes"] > 0 and device["free_bytes"] == 256 * MIB
    run, data = listed(tamsic, "--allow-software")
    jsonschema.validate(data, LIST_SCHEMA, cls=jsonschema.Draft202012Validator)
    assert device["name"] in [gpu["name"] for gpu in data["gpus"]]
    assert "  Vulkan loader .......... Vulkan 1." in run.err
    assert f"{device['name']}  [Vulkan, software]" in run.err
    plain = tamsic.run("--list", "--json", "-")
    assert device["name"] not in plain.out and "Vulkan" not in plain.err
    if all(gpu["software"] for gpu in data["gpus"] if gpu["api"] == "vulkan"):
        run, data = listed(tamsic, "--api", "vulkan")
        assert (run.rc, data["reason"], data["gpus"]) == (2, "no_gpu", [])
        assert "  No GPU is usable through Vulkan." in run.err


# lavapipe's subgroups are as wide as its vector width makes them; Mesa's
# shader cache would keep the shaders of the first width it saw.
@pytest.mark.parametrize("lanes", [4, 8, 16])
def test_a_quick_run_on_the_software_device_passes_with_validation_silent(tamsic, lanes):
    device = software_device(tamsic)
    # The program's own validation natively; under Wine the host's layer,
    # which the Windows exe cannot see to count.
    own = {"TAMSIC_VULKAN_VALIDATION": "1"} if tamsic.platform == "linux" else \
        {"VK_INSTANCE_LAYERS": "VK_LAYER_KHRONOS_validation"}
    env = dict(CHECKED, **own, LP_NATIVE_VECTOR_WIDTH=str(32 * lanes), MESA_SHADER_CACHE_DISABLE="true")
    run = tamsic.run("--run", "--api", "vulkan", "--allow-software", "--gpu", str(device["index"]), *QUICK, env=env)
    assert run.rc == 0, run
    assert validation_silent(run), run
    data = report(tamsic)
    assert (data["verdict"], data["api"], data["settings"]["tested_bytes"]) == ("PASS", "vulkan", TESTED)
    assert data["verified_on"] == "GPU", data["failure"]
    assert data["driver"]["cuda_version"] is None and data["driver"]["vulkan_driver"]
    out = run.out.replace("\r\n", "\n")
    assert "  Tested through ......... Vulkan (" in out
    # Its memory is the host's: timed, not judged, all of it counted.
    assert "  Residency .............. not judged - a software device's memory is the host's" in out
    assert data["residency"]["not_vram_bytes"] == 0 and data["bytes_verified"] == 4 * TESTED
    if tamsic.platform == "linux":
        assert "  Vulkan validation: 0 warning(s), 0 error(s)\n" in out


def test_only_a_software_device_is_none_to_recommend(linux_tamsic):
    software_device(linux_tamsic)
    run = linux_tamsic.run("--run", "--api", "vulkan", "--allow-software", *QUICK)
    assert run.rc == 2, run
    assert "Only a software device was found - nothing was tested." in run.err
    assert report(linux_tamsic)["reason"] == "gpu_not_found"


# The same fault as the fake CUDA driver's settings and the fault layer's,
# and what must agree besides the verdict and the faults the card
# signalled: "bits" each failing bit and its class, "offsets" the first
# wrong words and the faulty regions' bytes. A dead word's or a flaky bit's values are chance: of those
# only the classes count.
FAULTS = {
    "stuck bit": ("stuck_bit = 13 1 0x123450 4\n", "stuck=13:1:0x123450", {"bits", "offsets"}),
    "dead region": ("dead_region = 0x200000 0x1000 5\n", "dead=0x200000:0x1000", {"offsets"}),
    "flaky bit": ("flaky_bit = 7 0.5 0x300000 0x1000 9\n", "flaky=7:50:0x300000:0x1000", {"bits"}),
    "device lost": ("gpu_lost = cuLaunchKernel 2\n", "lose_after=20", set()),
    "allocation refused, then a smaller one": ("alloc_ceiling = 180000000\n", "ceiling=220000000", set()),
    "allocation refused at every size": ("alloc_ceiling = 100000000\n", "ceiling=100000000", set()),
}


def findings(data, compared):
    bits = {entry["bit"]: entry["class"] for entry in data.get("bits", [])}
    return {
        "verdict": (data["verdict"], data.get("reason"), data.get("settings", {}).get("tested_bytes")),
        "signalled": [(fault["kind"], fault["stage"]) for fault in data.get("hardware_faults", [])],
        "classes": (sorted(set(bits.values())), data.get("dead_memory")),
        "bits": bits if "bits" in compared else None,
        "offsets": [entry["offset"] for entry in data["first_mismatches"]] if "offsets" in compared else None,
        "regions": [(r["first"], r["last"]) for r in data["regions"]] if "offsets" in compared else None,
    }


@pytest.mark.parametrize("fault", list(FAULTS))
def test_both_apis_find_the_same_in_the_same_fault(linux_tamsic, fake_drivers, fault):
    cuda_setting, layer_setting, compared = FAULTS[fault]
    device = software_device(linux_tamsic)
    lost = f"lost_marker = {fake_drivers.lost_marker()}\n" if fault == "device lost" else ""
    env = fake_drivers.environment(cuda=CARD + cuda_setting + lost, nvml=NVML + lost)
    cuda = linux_tamsic.run("--run", "--api", "cuda", *QUICK, env=env)
    through_cuda = findings(report(linux_tamsic), compared)
    vulkan = linux_tamsic.run("--run", "--api", "vulkan", "--allow-software", "--gpu", str(device["index"]), *QUICK,
                              env=dict(LAYER, ORVALEN_VULKAN_FAULTS=layer_setting))
    assert vulkan.rc == cuda.rc, (cuda, vulkan)
    data = report(linux_tamsic)
    assert findings(data, compared) == through_cuda
    assert data.get("api", "vulkan") == "vulkan"  # a NOT_TESTED record has none


def validation_silent(run):
    return not any(word in run.out for word in ("Validation Error", "Validation Warning", "VUID-", "SYNC-HAZARD"))


# Natively every loss point of a Quick run; with --verify host the first
# sixteen (the fills and the residency check) and then every eighth (the
# overlapped reads back). Under Wine fewer, spread over the same stages.
LOSS_RUNS = {
    ("linux", "gpu"): (1, 1, {"filling", "checking residency", "proving the GPU screen", "verifying on the GPU"}),
    ("linux", "host"): (1, 8, {"filling", "checking residency", "reading back"}),
    ("windows", "gpu"): (3, 12, {"filling", "checking residency", "proving the GPU screen", "verifying on the GPU"}),
}


@pytest.mark.parametrize("verify", ["gpu", "host"])
def test_a_device_lost_at_any_submission_ends_in_a_verdict(tamsic, verify):
    if (tamsic.platform, verify) not in LOSS_RUNS:
        pytest.skip("the Linux run covers the reads back at every eighth loss point")
    dense, sparse, stages = LOSS_RUNS[(tamsic.platform, verify)]
    device = software_device(tamsic)
    args = ("--run", "--api", "vulkan", "--allow-software", "--gpu", str(device["index"]), "--verify", verify, *QUICK)
    seen, lose_after = set(), 1
    while True:
        (tamsic.exe_dir / "r.json").unlink(missing_ok=True)
        run = tamsic.run(*args, env=dict(FAULTS_CHECKED, ORVALEN_VULKAN_FAULTS=f"lose_after={lose_after}"))
        assert validation_silent(run), (lose_after, run)
        [line] = result_lines(run.log)
        data = report(tamsic)
        if run.rc == 0:
            assert line.startswith("RESULT|PASS|") and data["verdict"] == "PASS", (lose_after, run)
            break
        assert (run.rc, data["verdict"]) == (1, "FAIL"), (lose_after, run)
        assert line.startswith("RESULT|FAIL|"), (lose_after, line)
        assert "  RESULT: FAIL  --  THE CARD SIGNALLED A HARDWARE FAULT" in run.out, (lose_after, run)
        [fault] = data["hardware_faults"]
        assert fault["kind"] == "gpu_lost" and "VK_ERROR_DEVICE_LOST" in fault["text"], (lose_after, fault)
        seen.add(fault["stage"])
        lose_after += dense if lose_after < 16 else sparse
    assert stages <= seen, seen


# Live memory allowed past a 141.49 MiB buffer: the staging buffers take
# 32 MiB, the GPU check a little more. A ceiling that leaves too little for
# the check costs buffer size (the floor, 128 MiB), never the check.
@pytest.mark.parametrize("extra_mib, tested", [(32, 128 * MIB), (33, 148361216), (40, 148361216)])
def test_a_tight_ceiling_costs_buffer_size_not_the_gpu_check(linux_tamsic, extra_mib, tested):
    device = software_device(linux_tamsic)
    ceiling = 148361216 + extra_mib * MIB
    run = linux_tamsic.run("--run", "--api", "vulkan", "--allow-software", "--gpu", str(device["index"]), *QUICK,
                           env=dict(LAYER, ORVALEN_VULKAN_FAULTS=f"ceiling={ceiling}"))
    assert run.rc == 0, run
    data = report(linux_tamsic)
    assert (data["verdict"], data["verified_on"], data["settings"]["tested_bytes"]) == ("PASS", "GPU", tested)


def busy_loops(count):
    """Processes that keep `count` cores busy until killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


# A software device's memory is the host's: a loaded host slows its fills
# unevenly, which the timing rule would take for memory out of VRAM. The
# rule is not applied, and every run says why.
def test_a_loaded_host_never_makes_the_software_device_not_vram(linux_tamsic):
    device = software_device(linux_tamsic)
    loops = busy_loops(min(4, os.cpu_count() or 1))
    try:
        for attempt in range(10):
            run = linux_tamsic.run("--run", "--api", "vulkan", "--allow-software", "--gpu", str(device["index"]),
                                   *QUICK)
            assert run.rc == 0, (attempt, run)
            assert "Not VRAM" not in run.out and "not VRAM" not in run.out, (attempt, run)
            assert "  Residency .............. not judged - a software device's memory is the host's" in run.out
            data = report(linux_tamsic)
            assert data["residency"]["not_vram_bytes"] == 0 and data["bytes_verified"] == 4 * TESTED, attempt
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
