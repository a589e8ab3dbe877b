"""--selftest: five engine checks on simulated memory, the report of the
fifth, the closing count and the exit status; the log holds the same lines."""
import re

import pexpect

RULE = "=" * 80
MISMATCH = "    @ 0x{:016X}  (0.000 GiB)   expected 0x00000000   read 0x00000080   xor 0x00000080"

EXPECTED = [
    RULE,
    " Built-in engine self-test (simulated memory, no GPU required)",
    RULE,
    "",
    "  [PASS] clean memory reports PASS                  4 passes",
    "  [PASS] stuck-at-1 line is reported                attributed to every pattern that expects a 0 in bit 3",
    "  [PASS] regional stuck-at-0 fault is located       offset and xor mask are correct",
    "  [PASS] address-as-data detects aliasing           word-index pattern verified",
    "  -- Planted fault: data bit 7 stuck at 1 in every word. The report it must give: --",
    RULE,
    " Diagnostic run",
    RULE,
    "  Device ................. simulated device  [0000:00:00.0]",
    "  Test profile ........... self-test",
    "  Buffer under test ...... 16.00 MiB of 16.00 MiB free",
    "  Total VRAM ............. 16.00 MiB",
    "  Data verified .......... 64.00 MiB",
    "  Pattern passes ......... 4 of 4",
    re.compile(r"  Elapsed \.{16} \d+\.\d\d s"),
    "",
    "  Pattern                        Passes     Verified      Time         Rate   Errors",
    "  ------------------------------ ------ ------------ --------- ------------ --------",
    re.compile(r"  all zeros \(0x00000000\)              1    16\.00 MiB {3,4}\d+\.\d\d s +(\d+\.\d\d [KMG]iB/s|--)"
               r"  4194304"),
    *[re.compile(re.escape(f"  {name:<30}      1    16.00 MiB") + r" {3,4}\d+\.\d\d s +(\d+\.\d\d [KMG]iB/s|--)"
                 + f" {errors:>8}")
      for name, errors in [("all ones (0xFFFFFFFF)", 0), ("checkerboard (0xAAAAAAAA)", 0),
                           ("checkerboard (0x55555555)", 4194304)]],
    "",
    RULE,
    "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED",
    RULE,
    "  Run ended .............. after every planned sweep",
    "  Errors found ........... 8388608",
    "  Affected data bits ..... 7",
    "",
    "  Data-line analysis",
    "    word bit 7   stuck at 1  (8388608 events)",
    "  Complement check ....... 0 wrong words in 32.00 MiB of failing chunks written with the complement",
    "",
    "  First mismatches (offset within the test buffer)",
    *[MISMATCH.format(offset) for offset in range(0, 32, 4)],
    "",
    "  XOR failure masks",
    "    0x00000080  bit 7        8388608 occurrence(s)",
    "",
    "  Faulty regions (wrong words less than 64.00 KiB apart are one region)",
    "    0x0-0xFFFFFF  (16.00 MiB at 0 B)  8388608 wrong words",
    "      bit 7 stuck at 1; found by all zeros (0x00000000), checkerboard (0x55555555)",
    "",
    "  Suggested next steps",
    "    1. Re-run once to confirm the failure is repeatable, then re-run from a cold card",
    "       to see whether the errors are thermal.",
    "    2. Reseat the card, clean the PCIe and power contacts, and re-run.",
    "    3. Verify auxiliary power (all 8-pin/12VHPWR connectors fully seated) and cooling.",
    "    4. If the same bits fail reliably, the card has a genuine VRAM defect.",
    "    5. Data lines stuck at one level: a defect on fixed data lines. If the same bits fail",
    "       again, repair the memory (the chip of the failing data lines or its solder joints)",
    "       or replace the card.",
    "    Note: ECC-equipped cards may silently correct single-bit errors, so a pass on such",
    "    a card is not proof that the memory cells are healthy.",
    "  -- End of the planted fault's report: its FAIL is what this check expects. --",
    "  [PASS] report path renders a FAIL result          summary printed above",
    "",
    " Self-test: 5 of 5 checks passed",
    "",
]


def assert_lines(text, expected=EXPECTED):
    lines = text.split("\n")
    assert lines[-1] == "", "the last line ends with a line end"
    lines = lines[:-1]
    assert len(lines) == len(expected), text
    for number, (line, want) in enumerate(zip(lines, expected), 1):
        if isinstance(want, str):
            assert line == want, f"line {number}"
        else:
            assert want.fullmatch(line), f"line {number}: {line!r}"


def test_selftest_passes_and_logs_every_line(tamsic):
    result = tamsic.run("--selftest")
    assert result.rc == 0, result
    assert_lines(result.out)
    header, rest = result.log.split("\n", 1)
    assert header.startswith("Orvalen v1.0.1 - ")
    assert_lines(rest)


def test_selftest_on_a_terminal(tamsic):
    child = tamsic.spawn("--selftest", dimensions=(40, 100))
    if tamsic.platform == "linux":
        # Wine redraws its console with cursor moves, so only the Linux
        # terminal shows the lines as plain text.
        for text in [" Built-in engine self-test (simulated memory, no GPU required)",
                     "  [PASS] address-as-data detects aliasing",
                     "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED",
                     "  [PASS] report path renders a FAIL result",
                     " Self-test: 5 of 5 checks passed"]:
            child.expect_exact(text)
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    log = tamsic.log()
    assert " Self-test: 5 of 5 checks passed\n" in log
    assert "=" * 100 + "\n" in log, "rules follow the terminal's width"
    assert "\x1b" not in log
