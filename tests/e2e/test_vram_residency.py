"""The memory under test must be VRAM: a buffer that reaches past the card's
VRAM into host-backed memory is named and left out of the tested bytes, and
on Windows a video memory budget below the driver's free figure sizes the
test."""
import html
import json
import os
import pathlib
import re

import jsonschema
import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from wizard_text import result_lines

SCHEMA = json.loads((pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-report.schema.json").read_text())

MIB = 1024 * 1024
GIB = 1024 * MIB
NVML = """driver_version = 550.54.14
device = NVIDIA GeForce RTX 3090 | 00000000:01:00.0
display_active = 0
"""

# 512 MiB free: 90 % is 483180544 bytes. Work past the card's VRAM runs at
# the link's 4 GiB/s, 16 times slower than VRAM.
BUFFER = 483180544
SPILLED = 256 * MIB
SPILLED_CARD = (f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {512 * MIB}\n"
                f"vram_size = {BUFFER - SPILLED}\n"
                f"device_bandwidth = {64 * GIB}\nlink_rate = {4 * GIB}\n")
# The check times 4 MiB slices; the one that holds the VRAM's end is named too.
SLICE = 4 * MIB


# The last 256 MiB past the VRAM, and 80 % of the buffer, where the fastest
# quarter of the slices is system memory too.
@pytest.mark.parametrize("vram", [BUFFER - SPILLED, BUFFER // 5], ids=["half", "80 %"])
def test_memory_past_the_vram_is_named_and_not_counted(tamsic, fake_drivers, vram):
    card = SPILLED_CARD.replace(f"vram_size = {BUFFER - SPILLED}\n", f"vram_size = {vram}\n")
    not_vram = BUFFER - vram // SLICE * SLICE
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json",
                     env=fake_drivers.environment(cuda=card, nvml=NVML))
    assert run.rc == 0, run
    out = run.out.replace("\r\n", "\n")
    assert BUFFER - vram <= not_vram < BUFFER - vram + SLICE
    shown = f"{not_vram / MIB:.2f} MiB"
    for text in (out, run.log):
        assert (f"      timed device fills of 115 slices of 4.00 MiB: {shown} served far slower than VRAM"
                " - not VRAM\n") in text
        assert f"  Not VRAM ............... {shown} of the buffer, served from system memory - not counted as tested\n" \
            in text
        assert f"  Data verified .......... {4 * (BUFFER - not_vram) / MIB:.2f} MiB\n" in text
        assert "  Not all of the buffer was VRAM\n" in text
        # On Windows the advice names the driver's setting.
        assert ('"CUDA - Sysmem Fallback Policy:\n    Prefer No Sysmem Fallback"' in text) == \
            (tamsic.platform == "windows")
    [line] = result_lines(run.log)
    assert re.fullmatch(rf"RESULT\|PASS\|device=0000:01:00\.0\|profile=Quick\|bytes={BUFFER - not_vram}\|errors=0"
                        rf"\|seconds=\d+\.\d\d\|not_vram={not_vram}", line), line

    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    assert data["settings"]["tested_bytes"] == BUFFER
    assert data["bytes_verified"] == 4 * (BUFFER - not_vram)
    assert data["residency"] == {"slice_bytes": SLICE, "slices": 115, "not_vram_bytes": not_vram,
                                 "not_vram": [{"offset": BUFFER - not_vram, "bytes": not_vram}]}
    assert fake_drivers.cuda_report()["live_events"] == 0


def test_a_card_that_is_all_vram_is_checked_and_passes(tamsic, fake_drivers):
    card = SPILLED_CARD.replace(f"vram_size = {BUFFER - SPILLED}\n", "")
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json",
                     env=fake_drivers.environment(cuda=card, nvml=NVML))
    assert run.rc == 0, run
    assert "timed device fills of 115 slices of 4.00 MiB: every slice was served at the speed of VRAM" in run.out
    assert "Not VRAM" not in run.out
    [line] = result_lines(run.log)
    assert f"|bytes={BUFFER}|" in line and "not_vram" not in line
    data = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    assert data["residency"]["not_vram_bytes"] == 0 and data["bytes_verified"] == 4 * BUFFER


def test_an_integrated_gpu_is_timed_but_not_judged(linux_tamsic, fake_drivers):
    """Its memory is the host's: slow as the link, named nowhere, all counted."""
    card = SPILLED_CARD.replace(f"vram_size = {BUFFER - SPILLED}\n", "vram_size = 0\nintegrated = 1\n")
    run = linux_tamsic.run("--run", "--profile", "quick", "--json", "r.json", "--html", "r.html",
                           env=fake_drivers.environment(cuda=card, nvml=NVML))
    assert run.rc == 0, run
    why = ("not judged - an integrated GPU's memory is the host's, so the speed of a fill cannot tell VRAM from "
           "system memory")
    assert f"      timed device fills of 115 slices of 4.00 MiB: {why}\n" in run.out
    assert f"  Residency .............. {why}\n" in run.out
    [line] = result_lines(run.log)
    assert f"|bytes={BUFFER}|" in line and "not_vram" not in line
    page = html.unescape((linux_tamsic.exe_dir / "r.html").read_text(encoding="utf-8"))
    for text in (run.out, page):
        assert "Not VRAM" not in text and "close other GPU applications" not in text.lower()
    assert why in page
    data = json.loads((linux_tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    jsonschema.validate(data, SCHEMA, cls=jsonschema.Draft202012Validator)
    assert data["residency"] == {"slice_bytes": SLICE, "slices": 115, "not_vram_bytes": 0, "not_vram": [],
                                 "not_judged": "an integrated GPU's memory is the host's"}
    assert data["bytes_verified"] == 4 * BUFFER


# Wine's DXGI under a virtual display lists one adapter with the LUID 0x3f0
# (see test_wizard_fake_gpu.py) and answers QueryVideoMemoryInfo with a
# budget of its own making, far below the 256 GiB the fake driver calls free.
WINE_ADAPTER_LUID = "0x3f0"


def test_a_budget_below_the_free_figure_sizes_the_test(windows_tamsic, fake_drivers):
    if not os.environ.get("DISPLAY"):
        pytest.skip("needs DXGI with a display: xvfb")
    card = (f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {256 * GIB} | {256 * GIB}\n"
            f"luid = 0 {WINE_ADAPTER_LUID}\n")
    # GPU, 90 %, Quick, checklist, and No at "Start the test now?".
    run = windows_tamsic.run(input=b"\n\n1\ny\nn\n", env=fake_drivers.environment(cuda=card, nvml=NVML))
    out = run.out.replace("\r\n", "\n")
    assert "  Free VRAM .............. 256.00 GiB\n" in out, out
    budget = re.search(r"^  VRAM budget \.+ (\S+ \S+) \(Windows, lower than free: the sizes use it\)$", out, re.M)
    assert budget, out
    # The sizes offered and the buffer summed up come from the budget.
    assert re.search(rf"^  Buffer \.+ \S+ \S+ \(90% of {re.escape(budget.group(1))} free\)$", out, re.M), out
    assert "of 256.00 GiB free" not in out
