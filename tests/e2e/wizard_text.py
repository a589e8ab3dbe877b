"""Helpers for the wizard's end-to-end tests: normalising the parts of a
transcript that vary from run to run, and comparing with golden files."""

import os
import re
from pathlib import Path

GOLDEN_DIR = Path(__file__).parent / "golden"

# Measured figures only: estimates ("~0.36 s", "~10 GiB/s") are fixed texts.
_DURATION = re.compile(r"(?<!~)\b(?:\d+\.\d{1,2} s|\d+ m \d{2} s)\b")
_RATE = re.compile(r"(?<!~)\b\d+(?:\.\d+)? (?:B|KiB|MiB|GiB|TiB)/s\b")
_SECONDS_FIELD = re.compile(r"\|seconds=\d+\.\d\d\b")
_STARTED = re.compile(r" - started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
_LOG_FILE = re.compile(r"(Log file \.+ ).*tamsic_\d{8}-\d{6}\.log")
_PAGE_FILE = re.compile(r"(Report \.+ ).*tamsic_\d{8}-\d{6}(_\d+)?\.html")


def normalise(text):
    """Line ends made LF; times, rates and paths replaced by placeholders.
    Columns that held a varying figure are squeezed to single blanks."""
    text = text.replace("\r\n", "\n")
    lines = []
    for line in text.split("\n"):
        changed = line
        changed = _SECONDS_FIELD.sub("|seconds=<S>", changed)
        changed = _STARTED.sub(" - started <TIME>", changed)
        changed = _LOG_FILE.sub(r"\1<LOG>", changed)
        changed = _PAGE_FILE.sub(r"\1<PAGE>", changed)
        changed = _DURATION.sub("<T>", changed)
        changed = _RATE.sub("<R>", changed)
        changed = re.sub(r"(<T>\s+\(?)--", r"\1<R>", changed)  # a rate over no time
        if changed != line:
            changed = re.sub(r"(?<=\S)  +", " ", changed)
        lines.append(changed)
    return "\n".join(lines)


def result_lines(log):
    return [line for line in log.replace("\r\n", "\n").split("\n") if line.startswith("RESULT|")]


def check_golden(name, text):
    """Compares normalised text with golden/<name>; ORVALEN_UPDATE_GOLDEN=1
    rewrites the file instead."""
    path = GOLDEN_DIR / name
    actual = normalise(text)
    if os.environ.get("ORVALEN_UPDATE_GOLDEN") == "1":
        path.write_text(actual, encoding="utf-8", newline="\n")
        return
    expected = path.read_text(encoding="utf-8")
    assert actual == expected, f"transcript differs from golden/{name}"
