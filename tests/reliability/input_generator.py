"""Seeded generator of hostile standard input for the wizard's prompts.

Each input is a handful of lines drawn from the kinds of answer a bench can
produce by accident: random bytes, NUL bytes, invalid UTF-8, CR LF line ends,
one very long line, numbers beyond 32 bits, blanks, Enter, and a few valid
answers so that the wizard walks past its first prompt. The last line may
stop without a line end (input ending in the middle of a line). The same
seed always gives the same bytes, so a failing case can be rerun alone.

Valid answers never include 4: in the profile menu that is the heat soak,
which runs for minutes by design."""

import random

LONG_LINE_BYTES = 3 * 1024 * 1024

INVALID_UTF8 = [b"\xff", b"\xfe\xff", b"\xc3\x28", b"\xc0\xaf", b"\x80\x80", b"\xed\xa0\x80", b"\xf8\x88\x80\x80\x80"]
BEYOND_32_BITS = [
    b"4294967297",  # 2^32 + 1: selects 1 if it wraps
    b"4294967298",
    b"-4294967295",  # wraps to 1
    b"2147483648",
    b"-2147483649",
    b"4294967306",  # 2^32 + 10: the minutes default if it wraps
    b"18446744073709551617",  # 2^64 + 1
    b"99999999999999999999999999",
]
VALID = [b"1", b"2", b"3", b"y", b"n", b"yes", b"NO", b" 2 ", b"+1", b"02", b"\t3"]


def _random_bytes(rng):
    return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 48))).replace(b"\n", b"")


def _nul(rng):
    return rng.choice([b"\x00", b"2\x00", b"\x00y", b"y\x00", b"1\x002", b"\x00" * rng.randrange(1, 16)])


def _invalid_utf8(rng):
    return rng.choice([b"", b"2", b"y"]) + rng.choice(INVALID_UTF8) + rng.choice([b"", b"1", b"es"])


def _long_line(rng):
    filler = rng.choice([b"1", b"x", b"\xff", b"9 "])
    return (filler * (LONG_LINE_BYTES // len(filler) + 1))[:LONG_LINE_BYTES]


def _beyond_32_bits(rng):
    return rng.choice(BEYOND_32_BITS)


def _valid(rng):
    return rng.choice(VALID)


def _empty(rng):
    return rng.choice([b"", b"   ", b"\t", b"\r"])


KINDS = {
    "random bytes": _random_bytes,
    "NUL bytes": _nul,
    "invalid UTF-8": _invalid_utf8,
    "beyond 32 bits": _beyond_32_bits,
    "valid answer": _valid,
    "Enter": _empty,
}


def generate(seed, max_lines=24):
    """The input for `seed`: bytes, and the kinds of line it holds."""
    rng = random.Random(seed)
    lines = []
    kinds = set()
    long_line_at = rng.randrange(max_lines) if rng.random() < 0.25 else None
    for index in range(rng.randrange(1, max_lines + 1)):
        if index == long_line_at:
            kind, body = "long line", _long_line(rng)
        else:
            kind = rng.choice(list(KINDS))
            body = KINDS[kind](rng)
        kinds.add(kind)
        if rng.random() < 0.3:
            kinds.add("CR LF")
            lines.append(body + b"\r\n")
        else:
            lines.append(body + b"\n")
    if rng.random() < 0.5:
        kinds.add("ends mid-line")
        lines[-1] = lines[-1].rstrip(b"\n")
        if not lines[-1]:
            lines[-1] = b"2"
    return b"".join(lines), sorted(kinds)
