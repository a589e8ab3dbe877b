"""Text from outside the program (its arguments, the shop file, what the
driver reports) reaches no output as anything but one line of valid UTF-8
without control characters: a hostile string cannot write a line of its own
into a log, forge the result line, move the terminal's cursor or break a
reader's UTF-8. A bus id that is not one counts as none, so it names no
file and no result."""
import json
import re

import pytest

from clean_text import control_bytes, is_valid_utf8, outside_text
from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import per_platform

MIB = 1024 * 1024
GIB = 1024 * MIB
UUID = "GPU-12345678-1234-1234-1234-123456789abc"

HOSTILE = [
    ("forged result line", b"4711\nRESULT|PASS|device=0000:01:00.0|profile=Quick|bytes=1|errors=0|seconds=0.00"),
    ("terminal escapes", b"\x1b]0;owned\x07\x1b[2J\x1b[31mred"),
    ("invalid UTF-8", b"caf\xe9 \xff\xfe \xed\xa0\x80 \xf0\x9f\x98"),
    ("bars and a carriage return", b"a|b\rRESULT|PASS"),
    ("C1 controls and separators", b"x\xc2\x9b2J\xe2\x80\xa8y\xe2\x80\xaez"),
]
JOB_OPTIONS = ["--shop", "--ticket", "--customer", "--technician", "--notes"]
SHOP_KEYS = ["address", "contact"]
IDENTITY = {"serial": "serial", "vbios": "vbios_version", "part_number": "board_part_number"}


def escaped(raw):
    """A text setting of the fakes: every byte they could not hold as \\xHH."""
    return "".join(chr(b) if 0x20 < b < 0x7F and chr(b) not in "|#\\" else f"\\x{b:02x}" for b in raw)


def drivers(raw):
    """Two cards, both with a stuck bit (so a forged PASS would lie); the
    first named by the hostile string, with a hostile bus id on both sides."""
    name, bus_id = escaped(b"N " + raw), escaped(b"0000:01:00.0\n" + raw)
    cuda = (f"device = {name} | {bus_id} | {24 * GIB} | {180 * MIB}\nuuid = 0 {UUID}\n"
            f"device = Second | 0000:41:00.0 | {24 * GIB} | {180 * MIB}\nstuck_bit = 20 0 {MIB} 4096\n")
    nvml = f"device = {name} | {escaped(b'00000000:01:00.0' + raw)}\nuuid = {UUID}\ndisplay_active = 0\n"
    nvml += "".join(f"{key} = {escaped(key.encode() + b' ' + raw)}\n" for key in IDENTITY)
    nvml += "device = Second | 00000000:41:00.0\ndisplay_active = 0\n"
    return cuda, nvml


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for key, inner in value.items():
            yield key
            yield from strings_in(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from strings_in(inner)


def check_text_output(what, data, line_ends):
    assert is_valid_utf8(data), what
    assert control_bytes(data, line_ends) == [], what


@pytest.mark.parametrize("tamsic, why, raw", per_platform(HOSTILE, ids=lambda row: row[0]), indirect=["tamsic"])
def test_hostile_text_from_every_input_reaches_every_output_as_one_clean_line(tamsic, fake_drivers, why, raw):
    line_ends = b"\r\n" if tamsic.platform == "windows" else b"\n"
    (tamsic.exe_dir / "shop.conf").write_bytes(b"".join(key.encode() + b" = " + key.encode() + b" " + raw + b"\n"
                                                         for key in SHOP_KEYS))
    arguments = [part for option in JOB_OPTIONS for part in (option, option.encode()[2:] + b" " + raw)]
    cuda, nvml = drivers(raw)
    run = tamsic.run("--run", "--gpu", "all", "--profile", "quick", "--json", "r.json", "--prom", "r.prom",
                     "--shop-file", "shop.conf", *arguments, env=fake_drivers.environment(cuda=cuda, nvml=nvml))
    assert run.rc == 1, run

    check_text_output("console", run.raw + run.raw_err, line_ends)
    logs = sorted((tamsic.exe_dir / "logs").glob("*.log"))
    results = []
    for log in logs:
        data = log.read_bytes()
        check_text_output(log.name, data, line_ends)
        results += [line for line in data.decode().splitlines() if line.startswith("RESULT|")]
    assert len(results) == 2 and all(line.startswith("RESULT|FAIL|") for line in results), results
    assert "RESULT|FAIL|device=|" in "\n".join(results), "a bus id that is none names no device"

    report = json.loads((tamsic.exe_dir / "r.json").read_bytes())
    for text in strings_in(report):
        assert not re.search("[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]", text), text
    first = report["runs"][0]
    # Arguments reach Wine as UTF-16: there only the checks above hold for
    # bytes that are not UTF-8.
    if tamsic.platform == "linux" or is_valid_utf8(raw):
        for option in JOB_OPTIONS:
            assert first["job"][option[2:]] == outside_text(option.encode()[2:] + b" " + raw), option
    for key in SHOP_KEYS:  # a line of the shop file ends at its line break
        assert first["job"][key] == outside_text(key.encode() + b" " + raw.split(b"\n")[0]), key
    assert first["device"]["name"] == outside_text(b"N " + raw)
    assert first["device"]["bus_id"] == ""
    for key, field in IDENTITY.items():
        assert first["device"]["identity"][field] == outside_text(key.encode() + b" " + raw), field

    metrics = (tamsic.exe_dir / "r.prom").read_bytes()
    check_text_output("metrics", metrics, line_ends)
    assert all(re.match(r"(#|tamsic_)", line) for line in metrics.decode().splitlines() if line)
    pages = sorted((tamsic.exe_dir / "logs").glob("*.html"))
    assert len(pages) == 2
    for page in pages:
        check_text_output(page.name, page.read_bytes(), line_ends)
    for name in [path.name for path in tamsic.exe_dir.rglob("*")]:
        assert re.fullmatch(r"[A-Za-z0-9._-]+", name), name
