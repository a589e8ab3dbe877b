"""What the program's gate for outside text makes of bytes, and the checks
that an output holds nothing else: valid UTF-8, no control character."""

REPLACEMENT = "\ufffd"


def _is_control(character):
    code = ord(character)
    return (code < 0x20 or 0x7F <= code <= 0x9F or code in (0x2028, 0x2029) or 0x202A <= code <= 0x202E
            or 0x2066 <= code <= 0x2069)


def outside_text(raw):
    """The gate's result for `raw` bytes: Python's decoder replaces broken
    UTF-8 as the program does (one U+FFFD per broken start of a sequence),
    then every control character is replaced too."""
    return "".join(REPLACEMENT if _is_control(c) else c for c in raw.decode("utf-8", "replace"))


def control_bytes(data, allowed=b"\n"):
    """The control bytes in `data` other than the line ends an output has
    (plus CR where a Windows program writes CR LF)."""
    return sorted({byte for byte in data if (byte < 0x20 or byte == 0x7F) and byte not in allowed})


def is_valid_utf8(data):
    try:
        data.decode("utf-8", "strict")
        return True
    except UnicodeDecodeError:
        return False
