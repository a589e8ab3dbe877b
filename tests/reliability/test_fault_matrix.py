"""Every driver call the program makes, made to fail through the fake
libraries, in the wizard path that reaches it: at its first use and, where
it is used more than once, at a later use. The program prints its text for
that failure, goes on or ends as it should, never crashes, and leaves no
allocation or context behind: the fakes report what was still live when the
program unloaded them at its end."""

import re
from dataclasses import dataclass, field

import pytest

from reliability_harness import measured_run, per_platform

# Answers: select the card, keep 90 %, a profile, confirm the checklist,
# start, then the after-run menu (4 exits, 1 runs the test again).
QUICK = b"\n\n1\ny\n\n4\n"
QUICK_TWICE = b"\n\n1\ny\n\n1\n4\n"
STANDARD = b"\n\n2\ny\n\n4\n"
THOROUGH = b"\n\n3\ny\n\n4\n"
RUN_FAILS = b"\n\n1\ny\n\nn\n"  # ... and No to "Try again with different settings?"
# QUICK for a card whose display state nothing tells: Yes to "Test this GPU anyway?".
QUICK_UNKNOWN_DISPLAY = b"\ny\n\n1\ny\n\n4\n"
RESCAN = b"1\n"  # from the menu shown when no card is usable
CLOSED = b""

UNKNOWN = "CUDA_ERROR_UNKNOWN (unknown error)"
LAUNCH_FAILED = "CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)"
ILLEGAL = "CUDA_ERROR_ILLEGAL_ADDRESS (an illegal memory access was encountered)"
OUT_OF_MEMORY = "CUDA_ERROR_OUT_OF_MEMORY (out of memory)"

NO_GPU = "  No NVIDIA GPU is usable by CUDA."
NOT_AVAILABLE = re.compile(r"^  NVIDIA CUDA driver \.+ NOT AVAILABLE$", re.M)
QUERY_FAILED = "  Could not query the selected GPU: "
OPEN_FAILED = "  Could not open the GPU: "
NO_ALLOCATION = ["  Could not allocate GPU memory - the test was not started.",
                 "  Try a smaller percentage of free VRAM, or close other GPU applications."]
ENGINE_ERROR = "  RESULT: ERROR  --  the test could not complete"
CAUTION = "  CAUTION: cannot tell whether this GPU drives a display."
FAILED_CARD_NOTE = "  Note: the driver knows about"
READ_BACK = "      synchronous read-back: "
NO_TELEMETRY = re.compile(r"^  GPU telemetry \(NVML\) \.+ not available \(temperature/fan data will be missing\)$",
                          re.M)


def field_line(label, value=None):
    """A dotted field line of the console, with or without its value."""
    tail = re.escape(value) if value is not None else ".*"
    return re.compile(rf"^  {re.escape(label)} \.+ {tail}$", re.M)


@dataclass
class Case:
    name: str
    fail: list  # (call, result, nth)
    answers: bytes
    expect: list = field(default_factory=list)  # texts or compiled patterns that must appear
    absent: list = field(default_factory=list)  # ... that must not
    rc: int = 0
    results: list = field(default_factory=list)  # statuses of the log's result lines
    # What the fakes report at the end, where that is the failure's effect:
    # e.g. a context of the program's own instead of the primary one.
    cuda_report: dict = field(default_factory=dict)
    nvml_report: dict = field(default_factory=dict)
    # "none": nothing live at exit; "calls": every allocation and context the
    # program took was handed back (the fake keeps what a refused release
    # call should have freed); "not loaded": the library never loaded.
    released: str = "none"
    # A driver without module support, so that the call counts are the host
    # path's; the GPU verify path has cases of its own.
    cuda_variant: str = "cuda-no-modules"
    with_cuda: bool = True
    with_nvml: bool = True
    nvml_shut_down: bool = True
    two_cards: bool = False
    # (call, result, nth): the device work the call queued fails later
    failed_work: list = field(default_factory=list)


CUDA_CASES = [
    # Loading and listing: the wizard offers its no-GPU menu and exits with 2.
    Case("cuInit first", [("cuInit", 999, 1)], CLOSED, [NOT_AVAILABLE, "  cuInit failed: unknown error"], rc=2),
    Case("cuInit again after a re-scan", [("cuInit", 999, 1)], RESCAN,
         [re.compile(r"(?s)cuInit failed: unknown error.*Re-scan.*cuInit failed: unknown error")], rc=2),
    Case("cuDriverGetVersion first", [("cuDriverGetVersion", 999, 1)], QUICK,
         [re.compile(r"^  NVIDIA CUDA driver \.+ CUDA unknown \((nvcuda\.dll|libcuda\.so\.1)\)$", re.M)],
         results=["PASS"]),
    Case("cuDeviceGetCount first", [("cuDeviceGetCount", 999, 1)], CLOSED,
         [NO_GPU, "  cuDeviceGetCount failed: " + UNKNOWN], rc=2),
    Case("cuDeviceGet first (listing)", [("cuDeviceGet", 999, 1)], CLOSED,
         [NO_GPU, re.compile(r"^  $", re.M)], rc=2),
    Case("cuDeviceGet second (status review)", [("cuDeviceGet", 999, 2)], QUICK,
         [QUERY_FAILED + "cuDeviceGet failed for device index 0"]),
    Case("cuDeviceGet third (test run)", [("cuDeviceGet", 999, 3)], RUN_FAILS,
         [OPEN_FAILED + "cuDeviceGet failed for device index 0", "  Try again with different settings? [Y/n]: "]),
    Case("cuDeviceGetName first", [("cuDeviceGetName", 999, 1)], QUICK,
         [" Running Quick on unknown NVIDIA GPU"], results=["PASS"]),
    Case("cuDeviceGetPCIBusId first", [("cuDeviceGetPCIBusId", 999, 1)], QUICK_UNKNOWN_DISPLAY,
         [CAUTION, re.compile(r"^RESULT\|PASS\|device=\|profile=Quick\|", re.M)], results=["PASS"]),
    # The card's size is unknown in the list (the review reads it again).
    Case("cuDeviceTotalMem first", [("cuDeviceTotalMem", 999, 1)], QUICK,
         ["* 0    0000:01:00.0     0 B         no       51 C, fan 40% NVIDIA GeForce RTX 3060"], results=["PASS"]),
    # The program makes a context of its own instead, and destroys it.
    Case("cuDevicePrimaryCtxRetain first", [("cuDevicePrimaryCtxRetain", 999, 1)], QUICK, results=["PASS"],
         cuda_report={"calls.cuCtxCreate": 1, "calls.cuCtxDestroy": 1}),
    Case("cuDevicePrimaryCtxRetain second", [("cuDevicePrimaryCtxRetain", 999, 2)], QUICK, results=["PASS"],
         cuda_report={"calls.cuCtxCreate": 1, "calls.cuCtxDestroy": 1}),
    Case("cuCtxCreate first", [("cuDevicePrimaryCtxRetain", 999, "every"), ("cuCtxCreate", 999, 1)], QUICK,
         [QUERY_FAILED + "could not create a CUDA context on the selected GPU"]),
    Case("cuCtxCreate second", [("cuDevicePrimaryCtxRetain", 999, "every"), ("cuCtxCreate", 999, 2)], RUN_FAILS,
         [OPEN_FAILED + "could not create a CUDA context on the selected GPU"]),
    # A refused release is not retried: the fake keeps that context.
    Case("cuDevicePrimaryCtxRelease first", [("cuDevicePrimaryCtxRelease", 999, 1)], QUICK, results=["PASS"],
         released="calls", cuda_report={"live_contexts": 1, "calls.cuDevicePrimaryCtxRelease": 2}),
    Case("cuDevicePrimaryCtxRelease second", [("cuDevicePrimaryCtxRelease", 999, 2)], QUICK, results=["PASS"],
         released="calls", cuda_report={"live_contexts": 1, "calls.cuDevicePrimaryCtxRelease": 2}),
    Case("cuCtxDestroy first", [("cuDevicePrimaryCtxRetain", 999, "every"), ("cuCtxDestroy", 999, 1)], QUICK,
         results=["PASS"], released="calls", cuda_report={"live_contexts": 1, "calls.cuCtxDestroy": 2}),
    Case("cuCtxDestroy second", [("cuDevicePrimaryCtxRetain", 999, "every"), ("cuCtxDestroy", 999, 2)], QUICK,
         results=["PASS"], released="calls", cuda_report={"live_contexts": 1, "calls.cuCtxDestroy": 2}),
    Case("cuCtxSetCurrent first", [("cuCtxSetCurrent", 999, 1)], QUICK,
         [QUERY_FAILED + "cuCtxSetCurrent failed: " + UNKNOWN]),
    # A failed detach changes nothing the user sees: the test runs and passes.
    Case("cuCtxSetCurrent second (detach)", [("cuCtxSetCurrent", 999, 2)], QUICK,
         ["  Locked 180.00 MiB of VRAM for testing."], results=["PASS"]),
    Case("cuCtxSetCurrent third (test run)", [("cuCtxSetCurrent", 999, 3)], RUN_FAILS,
         [OPEN_FAILED + "cuCtxSetCurrent failed: " + UNKNOWN]),
    # The program waits for the device after each fill and device-side copy.
    Case("cuCtxSynchronize first (after a fill)", [("cuCtxSynchronize", 999, 1)], QUICK,
         [ENGINE_ERROR, "fill on the device (cuMemsetD32) failed: " + UNKNOWN], results=["ERROR"]),
    Case("cuCtxSynchronize second (after a device-side copy)", [("cuCtxSynchronize", 999, 2)], STANDARD,
         [ENGINE_ERROR, "device-side copy (cuMemcpyDtoD) failed: " + UNKNOWN], results=["ERROR"]),
    # Queued device work that fails after its call returned: told by its
    # stage, and the broken context takes the allocation with it.
    Case("third fill fails on the device", [], QUICK,
         [ENGINE_ERROR, "fill on the device (cuMemsetD32) failed: " + LAUNCH_FAILED], ["cuMemcpyDtoH failed"],
         results=["ERROR"], failed_work=[("cuMemsetD32", 719, 3)]),
    Case("second device-side copy fails on the device", [], STANDARD,
         [ENGINE_ERROR, "device-side copy (cuMemcpyDtoD) failed: " + LAUNCH_FAILED], ["cuMemcpyDtoH failed"],
         results=["ERROR"], failed_work=[("cuMemcpyDtoD", 719, 2)]),
    Case("cuMemGetInfo first (status review)", [("cuMemGetInfo", 999, 1)], QUICK,
         [QUERY_FAILED + "cuMemGetInfo failed: " + UNKNOWN]),
    Case("cuMemGetInfo second (test run)", [("cuMemGetInfo", 999, 2)], RUN_FAILS,
         ["  Could not query free VRAM: cuMemGetInfo failed: " + UNKNOWN]),
    Case("cuMemAlloc first", [("cuMemAlloc", 2, 1)], QUICK,
         ["  Allocation of 180.00 MiB failed: " + OUT_OF_MEMORY, "  Retrying with 153.00 MiB ...",
          "  Locked 153.00 MiB of VRAM for testing."], results=["PASS"]),
    Case("cuMemAlloc every time", [("cuMemAlloc", 2, "every")], RUN_FAILS,
         ["  Allocation of 180.00 MiB failed: " + OUT_OF_MEMORY,
          "  Allocation of 153.00 MiB failed: " + OUT_OF_MEMORY] + NO_ALLOCATION),
    Case("cuMemAlloc second (test run again)", [("cuMemAlloc", 2, 2)], QUICK_TWICE,
         ["  Retrying with 153.00 MiB ..."], results=["PASS", "PASS"]),
    # A refused free is not retried: the fake keeps that allocation.
    Case("cuMemFree first", [("cuMemFree", 999, 1)], QUICK, results=["PASS"], released="calls",
         cuda_report={"live_allocations": 1, "calls.cuMemFree": 1}),
    Case("cuMemFree second", [("cuMemFree", 999, 2)], QUICK_TWICE, results=["PASS", "PASS"], released="calls",
         cuda_report={"live_allocations": 1, "calls.cuMemFree": 2}),
    Case("cuMemsetD32 first", [("cuMemsetD32", 700, 1)], QUICK_TWICE,
         [ENGINE_ERROR, "cuMemsetD32 failed: " + ILLEGAL], results=["ERROR", "PASS"]),
    Case("cuMemsetD32 third", [("cuMemsetD32", 700, 3)], QUICK,
         [ENGINE_ERROR, "cuMemsetD32 failed: " + ILLEGAL], results=["ERROR"]),
    Case("cuMemcpyDtoD first", [("cuMemcpyDtoD", 700, 1)], STANDARD,
         [ENGINE_ERROR, "cuMemcpyDtoD failed: " + ILLEGAL], results=["ERROR"]),
    Case("cuMemcpyDtoD second", [("cuMemcpyDtoD", 700, 2)], STANDARD,
         [ENGINE_ERROR, "cuMemcpyDtoD failed: " + ILLEGAL], results=["ERROR"]),
    # Reads go through the asynchronous copies when the driver has them.
    Case("cuMemcpyDtoHAsync first", [("cuMemcpyDtoHAsync", 700, 1)], QUICK_TWICE,
         [ENGINE_ERROR, "cuMemcpyDtoHAsync failed: " + ILLEGAL], results=["ERROR", "PASS"]),
    Case("cuMemcpyDtoHAsync hundredth", [("cuMemcpyDtoHAsync", 700, 100)], QUICK,
         [ENGINE_ERROR, "cuMemcpyDtoHAsync failed: " + ILLEGAL], results=["ERROR"]),
    Case("cuStreamSynchronize tenth", [("cuStreamSynchronize", 999, 10)], QUICK,
         [ENGINE_ERROR, "cuStreamSynchronize failed: " + UNKNOWN], results=["ERROR"]),
    Case("cuStreamCreate first", [("cuStreamCreate", 999, 1)], QUICK,
         [READ_BACK + "cuStreamCreate failed: " + UNKNOWN], results=["PASS"]),
    Case("cuMemAllocHost second", [("cuMemAllocHost", 2, 2)], QUICK,
         [READ_BACK + "cuMemAllocHost failed: " + OUT_OF_MEMORY], results=["PASS"]),
    Case("cuMemFreeHost first", [("cuMemFreeHost", 999, 1)], QUICK, [], [READ_BACK], results=["PASS"],
         released="calls"),
    Case("cuStreamDestroy first", [("cuStreamDestroy", 999, 1)], QUICK, [], [READ_BACK], results=["PASS"],
         released="calls"),
    # ... and through the synchronous copy when it lacks them.
    Case("no asynchronous copies", [], QUICK, [READ_BACK + "the driver has no asynchronous copies"],
         results=["PASS"], cuda_variant="cuda-no-async"),
    Case("cuMemcpyDtoH first", [("cuMemcpyDtoH", 700, 1)], QUICK_TWICE,
         [ENGINE_ERROR, "cuMemcpyDtoH failed: " + ILLEGAL], results=["ERROR", "PASS"], cuda_variant="cuda-no-async"),
    Case("cuMemcpyDtoH hundredth", [("cuMemcpyDtoH", 700, 100)], QUICK,
         [ENGINE_ERROR, "cuMemcpyDtoH failed: " + ILLEGAL], results=["ERROR"], cuda_variant="cuda-no-async"),
    Case("cuMemcpyHtoD first", [("cuMemcpyHtoD", 700, 1)], THOROUGH,
         [ENGINE_ERROR, "cuMemcpyHtoD failed: " + ILLEGAL], results=["ERROR"]),
    Case("cuMemcpyHtoD fifth", [("cuMemcpyHtoD", 700, 5)], THOROUGH,
         [ENGINE_ERROR, "cuMemcpyHtoD failed: " + ILLEGAL], results=["ERROR"]),
    # The GPU verify path: a refused launch hands the run to the host path; a
    # kernel that fails on the device breaks the context, which the program
    # replaces, with a new allocation, before the host path goes on. Without
    # them the run ends.
    Case("kernel launches refused", [("cuLaunchKernel", 719, "every")], QUICK,
         ["      verifying on the host: a GPU kernel failed: cuLaunchKernel failed: " + LAUNCH_FAILED,
          "  Verified on ............ host"], results=["PASS"], cuda_variant="cuda"),
    Case("a kernel fails on the device", [], QUICK,
         ["      verifying on the host: a GPU kernel failed: cuCtxSynchronize failed: " + LAUNCH_FAILED,
          "  Verified on ............ host"], [ENGINE_ERROR], results=["PASS"],
         failed_work=[("cuLaunchKernel", 719, 1)], cuda_variant="cuda",
         cuda_report={"calls.cuDevicePrimaryCtxRetain": 3}),
    # The test allocation and the kernels' counters are the first two.
    Case("cuMemAlloc after a kernel failed on the device", [("cuMemAlloc", 2, 3)], QUICK,
         [ENGINE_ERROR, "the GPU could not be started afresh after its kernel failed: cuMemAlloc failed: "
          + OUT_OF_MEMORY], results=["ERROR"], failed_work=[("cuLaunchKernel", 719, 1)], cuda_variant="cuda"),
    # The two optional error-text calls, and the library itself.
    Case("no error-text exports", [("cuMemAlloc", 2, 1)], QUICK,
         ["  Allocation of 180.00 MiB failed: CUDA_ERROR_2 (unknown CUDA driver error 2)"], results=["PASS"],
         cuda_variant="cuda-no-error-names"),
    Case("a required export missing", [], CLOSED,
         [NOT_AVAILABLE, "  {cuda} is present but does not export the required driver API entry points"], rc=2,
         cuda_variant="cuda-missing-required"),
    Case("no CUDA driver library", [], CLOSED,
         [NOT_AVAILABLE, "  {cuda} could not be loaded (the NVIDIA display driver is not installed)"], rc=2,
         with_cuda=False, released="not loaded"),
]

TEMPERATURE = field_line("Temperature")
# Readings the program takes but shows nowhere: a failure leaves the rest whole.
OTHER_READINGS = [field_line("Temperature", "51 C"), field_line("Memory clock", "7000 MHz"),
                  field_line("PCIe link", "Gen4 x16")]

NVML_CASES = [
    Case("nvmlInit first", [("nvmlInit", 999, 1)], QUICK_UNKNOWN_DISPLAY, [NO_TELEMETRY, CAUTION], [TEMPERATURE],
         results=["PASS"]),
    Case("nvmlSystemGetDriverVersion first", [("nvmlSystemGetDriverVersion", 999, 1)], QUICK,
         [field_line("Display driver", "detected")], results=["PASS"]),
    Case("nvmlDeviceGetCount first", [("nvmlDeviceGetCount", 999, 1)], QUICK, [TEMPERATURE], results=["PASS"]),
    # NVML's own list skips the card it cannot open, and raises no alarm for it.
    Case("nvmlDeviceGetHandleByIndex first", [("nvmlDeviceGetHandleByIndex", 999, 1)], QUICK, [TEMPERATURE],
         [FAILED_CARD_NOTE], results=["PASS"],
         nvml_report={"calls.nvmlDeviceGetName": 0, "calls.nvmlDeviceGetPciInfo": 0}),
    Case("nvmlDeviceGetHandleByPciBusId every time", [("nvmlDeviceGetHandleByPciBusId", 999, "every")], QUICK,
         [TEMPERATURE], results=["PASS"]),
    Case("no handle at all", [("nvmlDeviceGetHandleByPciBusId", 999, "every"),
                              ("nvmlDeviceGetHandleByIndex", 999, "every")], QUICK_UNKNOWN_DISPLAY,
         [field_line("ECC reporting", "not available on this card"), CAUTION], [TEMPERATURE], results=["PASS"]),
    Case("nvmlDeviceGetName first", [("nvmlDeviceGetName", 999, 1)], QUICK, OTHER_READINGS, [FAILED_CARD_NOTE],
         results=["PASS"]),
    Case("nvmlDeviceGetPciInfo first", [("nvmlDeviceGetPciInfo", 999, 1)], QUICK, OTHER_READINGS, [FAILED_CARD_NOTE],
         results=["PASS"]),
    Case("nvmlDeviceGetTemperature every time", [("nvmlDeviceGetTemperature", 999, "every")], QUICK,
         [], [TEMPERATURE, "GPU temperature"], results=["PASS"]),
    # Reads before the run, then the sampler's at the start, at each of the
    # four passes and at the end (a Quick run here is far shorter than its
    # 10 s interval); the tenth read is the one after the run.
    Case("nvmlDeviceGetTemperature after the run", [("nvmlDeviceGetTemperature", 999, 10)], QUICK,
         [field_line("GPU temperature", "51 C")], results=["PASS"]),
    Case("nvmlDeviceGetFanSpeed every time", [("nvmlDeviceGetFanSpeed", 999, "every")], QUICK,
         [], [field_line("Fan")], results=["PASS"]),
    Case("nvmlDeviceGetClockInfo every time", [("nvmlDeviceGetClockInfo", 999, "every")], QUICK,
         [], [field_line("Memory clock")], results=["PASS"]),
    Case("nvmlDeviceGetPowerUsage every time", [("nvmlDeviceGetPowerUsage", 999, "every")], QUICK, OTHER_READINGS,
         results=["PASS"]),
    Case("nvmlDeviceGetEnforcedPowerLimit every time", [("nvmlDeviceGetEnforcedPowerLimit", 999, "every")], QUICK,
         OTHER_READINGS, results=["PASS"]),
    Case("nvmlDeviceGetCurrPcieLinkGeneration every time", [("nvmlDeviceGetCurrPcieLinkGeneration", 999, "every")],
         QUICK, [], [field_line("PCIe link")], results=["PASS"]),
    Case("nvmlDeviceGetCurrPcieLinkWidth every time", [("nvmlDeviceGetCurrPcieLinkWidth", 999, "every")], QUICK,
         [], [field_line("PCIe link")], results=["PASS"]),
    Case("nvmlDeviceGetDisplayActive every time", [("nvmlDeviceGetDisplayActive", 999, "every")],
         QUICK_UNKNOWN_DISPLAY, [CAUTION, "* 0    0000:01:00.0     256.00 MiB  unknown  51 C, fan 40% NVIDIA GeForce RTX 3060",
          field_line("Display attached", "unknown")], results=["PASS"]),
    Case("nvmlDeviceGetMemoryErrorCounter every time", [("nvmlDeviceGetMemoryErrorCounter", 999, "every")], QUICK,
         [field_line("ECC reporting", "not available on this card")], [field_line("ECC errors (session)")],
         results=["PASS"]),
    Case("nvmlDeviceGetUtilizationRates every time", [("nvmlDeviceGetUtilizationRates", 999, "every")], QUICK,
         OTHER_READINGS, results=["PASS"]),
    Case("nvmlShutdown first", [("nvmlShutdown", 999, 1)], QUICK, results=["PASS"], nvml_shut_down=False,
         nvml_report={"initialised": 1}),
    Case("no NVML library", [], QUICK_UNKNOWN_DISPLAY, [NO_TELEMETRY, CAUTION], [TEMPERATURE], results=["PASS"],
         with_nvml=False),
]

# The display adapters cannot be listed: on Linux without DRM in sysfs (as in
# a container), under Wine when DXGI is switched off.
DISPLAY_CASES = [
    Case("display adapters not listed", [], QUICK,
         [re.compile(r"^  Display adapters \.+ could not be enumerated \(.+\)$", re.M)], results=["PASS"]),
]

# Two cards, so that a listed card must keep its driver ordinal and its
# telemetry must come from its own bus id. The second has more free memory
# and runs hotter than the first.
SECOND_CUDA = "device = NVIDIA GeForce RTX 3070 | 0000:02:00.0 | 268435456 | 209715200"
FIRST_CUDA_FREE = "device = NVIDIA GeForce RTX 3060 | 0000:01:00.0 | 268435456 | 157286400"
SECOND_NVML = ["device = NVIDIA GeForce RTX 3070 | 00000000:02:00.0", "temperature = 66", "display_active = 0"]
SECOND_CARD = b"2\n\n1\ny\n\n4\n"

TWO_CARD_CASES = [
    Case("cuDeviceGet first: the listed card keeps its ordinal", [("cuDeviceGet", 999, 1)], QUICK,
         [field_line("GPU", "#0  NVIDIA GeForce RTX 3070"), field_line("Free VRAM", "200.00 MiB"),
          field_line("Temperature", "66 C"), "  Locked 180.00 MiB of VRAM for testing.",
          "|device=0000:02:00.0|",
          # NVML still sees the card CUDA could not open: the sign of a failed card.
          "  Note: the driver knows about 2 GPU(s) but CUDA can only use 1.",
          "  Not usable: NVIDIA GeForce RTX 3060"], results=["PASS"], two_cards=True),
    Case("cuDeviceGet for the second card", [("cuDeviceGet", 999, 3)], SECOND_CARD,
         [QUERY_FAILED + "cuDeviceGet failed for device index 1"], two_cards=True),
    Case("second card found through the NVML list", [("nvmlDeviceGetHandleByPciBusId", 999, "every")], SECOND_CARD,
         [field_line("Temperature", "66 C"), field_line("GPU temperature", "66 C -> 66 C  (+0 C)"),
          "  Locked 180.00 MiB of VRAM for testing."], results=["PASS"], two_cards=True),
]

CASES = CUDA_CASES + NVML_CASES + DISPLAY_CASES + TWO_CARD_CASES
# Under Wine: the loading cases (its loader differs) and the display adapters.
WINE_CASES = {"cuInit first", "a required export missing", "no CUDA driver library", "no NVML library",
              "cuMemAlloc first", "display adapters not listed"}

EXTRA_NVML = ["power = 120000", "power_limit = 170000", "ecc_corrected = 0", "ecc_uncorrected = 0",
              "utilization_gpu = 3", "utilization_memory = 1"]


CUDA_FILE = {"linux": "libcuda.so.1", "windows": "nvcuda.dll"}


def check_texts(text, case, platform):
    for wanted in case.expect:
        if isinstance(wanted, str):
            wanted = wanted.replace("{cuda}", CUDA_FILE[platform])
        if isinstance(wanted, re.Pattern):
            assert wanted.search(text), f"missing {wanted.pattern!r}"
        else:
            assert wanted in text, f"missing {wanted!r}"
    for unwanted in case.absent:
        if isinstance(unwanted, re.Pattern):
            assert not unwanted.search(text), f"unexpected {unwanted.pattern!r}"
        else:
            assert unwanted not in text, f"unexpected {unwanted!r}"


def check_released(case, bench):
    cuda = bench.cuda_report()
    if case.released == "not loaded":
        assert cuda is None
    else:
        assert cuda is not None, "the CUDA driver was not unloaded before the end"
        if case.released == "none":
            assert (cuda["live_allocations"], cuda["live_contexts"]) == (0, 0), cuda
            assert (cuda.get("live_streams", 0), cuda.get("live_host_buffers", 0)) == (0, 0), cuda
        else:
            # Each allocation and context taken was handed back once.
            assert cuda.get("calls.cuMemFree", 0) == cuda.get("calls.cuMemAlloc", 0) - failed_allocations(case)
            taken = cuda.get("calls.cuDevicePrimaryCtxRetain", 0) + cuda.get("calls.cuCtxCreate", 0)
            given = cuda.get("calls.cuDevicePrimaryCtxRelease", 0) + cuda.get("calls.cuCtxDestroy", 0)
            assert given == taken - failed_contexts(case, cuda), cuda
            failed = [call for call, _, _ in case.fail]
            assert cuda.get("calls.cuMemFreeHost", 0) == cuda.get("calls.cuMemAllocHost", 0) - failed.count(
                "cuMemAllocHost"), cuda
            assert cuda.get("calls.cuStreamDestroy", 0) == cuda.get("calls.cuStreamCreate", 0) - failed.count(
                "cuStreamCreate"), cuda
    if case.with_nvml:
        nvml = bench.nvml_report()
        assert nvml is not None, "NVML was not unloaded before the end"
        if case.nvml_shut_down:
            assert nvml["initialised"] == 0, nvml


def check_reports(case, bench):
    """Each failure was reached (its call made at least as often as the use
    that fails), and the fakes report what the case expects."""
    reports = {"cuda": bench.cuda_report() or {}, "nvml": bench.nvml_report() or {}}
    for call, _, nth in case.fail:
        calls = reports["nvml" if call.startswith("nvml") else "cuda"].get(f"calls.{call}", 0)
        if nth != "every":
            assert calls >= nth, f"{call} ran {calls} time(s): the failure at use {nth} was never reached"
    for kind, expected in [("cuda", case.cuda_report), ("nvml", case.nvml_report)]:
        actual = {key: reports[kind].get(key, 0) for key in expected}
        assert actual == expected, reports[kind]


def failed_allocations(case):
    return sum(1 for call, _, _ in case.fail if call == "cuMemAlloc")


def failed_contexts(case, cuda):
    """Context calls that were made to fail and so took nothing."""
    retains_failed = cuda.get("calls.cuDevicePrimaryCtxRetain", 0) if any(
        call == "cuDevicePrimaryCtxRetain" and nth == "every" for call, _, nth in case.fail) else 0
    return retains_failed


@pytest.mark.parametrize("tamsic,case", per_platform(CASES, windows=lambda case: case.name in WINE_CASES,
                                                      ids=lambda case: case.name), indirect=["tamsic"])
def test_driver_fault(tamsic, fake_bench, case):
    bench = fake_bench
    bench.nvml_lines += EXTRA_NVML
    if case.two_cards:
        bench.cuda_lines = [FIRST_CUDA_FREE, SECOND_CUDA] + bench.cuda_lines[1:]
        bench.nvml_lines += SECOND_NVML
    for call, result, nth in case.fail:
        bench.fail(call, result, nth)
    bench.cuda_lines += [f"fail_work = {call} {result} {nth}" for call, result, nth in case.failed_work]
    bench.cuda_variant = case.cuda_variant
    if case.cuda_variant != "cuda":
        bench.cuda_lines.append("jit_refuse = the host path is under test")  # its call counts, not the kernels'
    bench.with_cuda = case.with_cuda
    bench.with_nvml = case.with_nvml
    env = bench.environment()
    if tamsic.platform == "windows" and case in DISPLAY_CASES:
        env["WINEDLLOVERRIDES"] += ";dxgi=d"
    run = measured_run(tamsic, input=case.answers, env=env, timeout=120)
    assert not run.timed_out, run
    assert run.rc == case.rc, run
    text = run.out + "\n" + (run.log or "")
    check_texts(text, case, tamsic.platform)
    statuses = [line.split("|")[1] for line in (run.log or "").split("\n") if line.startswith("RESULT|")]
    assert statuses == case.results, run
    if case.rc == 0:
        assert run.out.rstrip("\n").endswith("Done."), run
    check_released(case, bench)
    check_reports(case, bench)
