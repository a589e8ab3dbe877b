"""Checks that a run's log keeps one line per question: the prompt text
followed either by the answer that was taken or by the warning that refused
the typed one. Works on bytes, because typed answers that are refused are
echoed as they were typed (invalid UTF-8, NUL and CR included)."""

import re

RANGE = rb"\[(-?\d+)-(-?\d+), Enter = (-?\d+)\]: "
YES_NO = rb" \[(?:Y/n|y/N)\]: "
MARKER = re.compile(RANGE + rb"|" + YES_NO)

RANGE_LINE = re.compile(
    rb".*" + RANGE + rb"(?:(-?\d+)|  '.*' is not a valid (?:choice|number)\. Enter a (?:number|value) from (-?\d+) to (-?\d+)\.)",
    re.S)
YES_NO_LINE = re.compile(rb".*" + YES_NO + rb"(?:y|n|  Please answer 'y' or 'n'\.)", re.S)


def log_lines(raw):
    """Lines split at LF only, each without its line end."""
    lines = raw.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def prompt_problems(console, log):
    """What is wrong with the log's question lines, as a list of texts.
    `console` and `log` are the raw bytes of the run's output and log."""
    problems = []
    shown = len(MARKER.findall(console))
    lines = [line for line in log_lines(log) if MARKER.search(line)]
    if len(lines) != shown:
        problems.append(f"{shown} prompts on the console but {len(lines)} question lines in the log")
    for line in lines:
        short = line[:160]
        if len(MARKER.findall(line)) != 1:
            problems.append(f"several prompts on one log line: {short!r}")
            continue
        match = RANGE_LINE.fullmatch(line)
        if match:
            low, high, default, answer, warn_low, warn_high = match.groups()
            if answer is not None and int(answer) != int(default) and not int(low) <= int(answer) <= int(high):
                problems.append(f"answer outside the range taken: {short!r}")
            if warn_low is not None and (warn_low, warn_high) != (low, high):
                problems.append(f"warning names other limits than the prompt: {short!r}")
            continue
        if not YES_NO_LINE.fullmatch(line):
            problems.append(f"question line without an answer or warning: {short!r}")
    return problems
