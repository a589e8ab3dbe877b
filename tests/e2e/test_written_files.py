"""Files the program writes: the JSON report through a temporary file of its
own beside the target, the run log in the first folder that takes it (or a
yellow line saying why there is none), and on Windows every path in UTF-16,
non-ASCII and longer than the classic 260 characters."""
import json
import os
import re
import shutil
import stat
import subprocess
import threading
import time

import pytest

from programs import per_platform
from programs import Program

QUICK = ("--run", "--demo", "--profile", "quick")
NOTICE = "No log file for this run: "


def host_path(program, text):
    """A path the program printed, as this (Linux) test reaches it: Wine shows
    the root as drive Z:."""
    if program.platform == "windows":
        assert text.startswith("Z:\\"), text
        return text[2:].replace("\\", "/")
    return text


def field(out, label):
    """The value of a "  <label> .... value" line, or None."""
    values = [match.group(1) for match in re.finditer(rf"^  {label} \.+ (.*)$", out, re.MULTILINE)]
    assert len(values) <= 1, out
    return values[0] if values else None


def notices(out):
    return [line for line in out.split("\n") if line.startswith(NOTICE)]


def test_two_runs_writing_one_report_both_complete(tamsic):
    """The temporary file used to be <file>.tmp for every run: the second run
    truncated the first one's, and one rename found nothing to move."""
    env = tamsic.environment({"ORVALEN_TEST_RENAME_PAUSE_MS": "3000"})  # both hold their file at once
    runs = [subprocess.Popen(tamsic.command([*QUICK, "--json", "same.json"]), cwd=tamsic.exe_dir, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            for _ in range(2)]
    outputs = [run.communicate(timeout=180)[0].decode("utf-8", "replace") for run in runs]
    for run, out in zip(runs, outputs):
        assert run.returncode == 0, out
        assert "Could not write" not in out, out
    data = json.loads((tamsic.exe_dir / "same.json").read_text(encoding="utf-8"))
    assert data["verdict"] == "PASS"
    assert sorted(path.name for path in tamsic.exe_dir.iterdir() if path.is_file()) == [
        "same.json", tamsic.exe.name]


def block_with_file(folder):
    folder.parent.mkdir(parents=True, exist_ok=True)
    folder.write_text("not a folder\n")


# name, what is put in the way, the arguments, extra environment (STATE is
# replaced by a state folder), where the log goes (None: no log), what the
# notice says after its lead (None: no notice), which systems.
LOG_CASES = [
    ("logs is a file: the state folder", lambda d: block_with_file(d / "logs"), [], {"XDG_STATE_HOME": "STATE"},
     "STATE/orvalen/logs", None, False),
    ("logs is a file, no state folder", lambda d: block_with_file(d / "logs"), [], {"XDG_STATE_HOME": None,
     "HOME": None}, None, "{exe}logs is not a folder", True),
    ("--log-dir made with its parents", None, ["--log-dir", "chosen/logs/"], {"XDG_STATE_HOME": "STATE"},
     "chosen/logs", None, True),
    ("--log-dir is a file: no fallback", lambda d: block_with_file(d / "chosen"), ["--log-dir", "chosen"],
     {"XDG_STATE_HOME": "STATE"}, None, "chosen is not a folder", True),
]


@pytest.mark.parametrize("tamsic,name,block,args,extra,folder,notice",
                         per_platform([case[:6] for case in LOG_CASES],
                                      windows=lambda row: next(c for c in LOG_CASES if c[0] == row[0])[6],
                                      ids=lambda row: row[0]),
                         indirect=["tamsic"])
def test_where_the_log_goes_and_the_notice_when_nowhere(tamsic, tmp_path, name, block, args, extra, folder,
                                                          notice):
    state = tmp_path / "state"
    # An empty value names no folder, as an unset one.
    env = {key: (value or "").replace("STATE", str(state)) for key, value in extra.items()}
    if block:
        block(tamsic.exe_dir)
    completed = subprocess.run(tamsic.command([*QUICK, *args]), cwd=tamsic.exe_dir, env=tamsic.environment(env),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=180)
    out = completed.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    assert completed.returncode == 0, out
    if folder is None:
        exe = str(tamsic.exe_dir) + "/" if tamsic.platform == "linux" else "Z:" + str(tamsic.exe_dir).replace(
            "/", "\\") + "\\"
        expected = notice.format(exe=exe)
        assert notices(out) == [NOTICE + expected], out
        assert field(out, "Log file") is None
        return
    assert notices(out) == [], out
    shown = host_path(tamsic, field(out, "Log file"))
    expected_folder = folder.replace("STATE", str(state)) if folder.startswith("STATE") else str(
        tamsic.exe_dir / folder)
    assert os.path.dirname(shown) == expected_folder
    with open(shown, encoding="utf-8") as log:
        assert "RESULT|PASS|" in log.read()


def long_folder(base):
    """A folder whose full path is well over 300 characters, in three scripts."""
    return base / ("\u0434" * 100) / ("\u6d4b" * 80) / ("r\u00e9sum\u00e9-" * 12)


def wide_cases(program):
    deep = long_folder(program.exe_dir).relative_to(program.exe_dir)
    return [
        ("a Cyrillic report name", ["--json", "\u043a\u0430\u0440\u0442\u0430.json"],
         program.exe_dir / "\u043a\u0430\u0440\u0442\u0430.json", program.exe_dir / "logs"),
        ("report and log deep in a long path",
         ["--json", str(deep / "r\u00e9sum\u00e9.json"), "--log-dir", str(deep / "logs")],
         program.exe_dir / deep / "r\u00e9sum\u00e9.json", program.exe_dir / deep / "logs"),
    ]


def test_non_ascii_and_long_paths(tamsic, tmp_path):
    """The program in a folder of Cyrillic, accented and CJK letters writes its
    log and report there and in a path over 300 characters long; the report's
    `log` and every path printed are the real paths, so they open."""
    folder = tmp_path / "\u041f\u0440\u00fc\u0444stand-\u6d4b\u8bd5"
    folder.mkdir()
    shutil.copy2(tamsic.exe, folder / tamsic.exe.name)
    program = Program(tamsic.platform, folder)
    long_folder(folder).mkdir(parents=True)
    assert len(str(long_folder(folder))) > 300
    for name, args, report, logs in wide_cases(program):
        run = program.run(*QUICK, *args)
        assert run.rc == 0, (name, run)
        assert notices(run.out) == [], (name, run.out)
        data = json.loads(report.read_text(encoding="utf-8"))
        assert data["verdict"] == "PASS", name
        log = host_path(program, data["log"])
        assert os.path.dirname(log) == str(logs), name
        assert field(run.out, "Log file") == data["log"], name
        with open(log, encoding="utf-8") as handle:
            assert "RESULT|PASS|" in handle.read(), name
        assert field(run.out, "JSON report") == args[1], name
    leftovers = [path for path in folder.rglob("*.tmp")]
    assert leftovers == []


# option, where its file would go: a folder that does not exist
MISSING_FOLDER_CASES = [("--json", "r.json"), ("--prom", "m.prom"), ("--html", "page.html")]


@pytest.mark.parametrize("option,name", MISSING_FOLDER_CASES, ids=[case[0] for case in MISSING_FOLDER_CASES])
def test_an_output_in_a_missing_folder_is_refused_before_the_test(tamsic, option, name):
    """Such a run used to test the card and exit 0 with no file."""
    target = os.path.join("missing", name)
    run = tamsic.run("--run", "--demo", "--profile", "quick", option, target)
    assert run.rc == 2, run
    [line] = run.err.strip("\n").split("\n")
    assert line.startswith(f"{option} cannot write to '{target}': its folder 'missing': "), line
    assert "Locked " not in run.out and "RESULT: " not in run.out  # no memory was touched
    assert "RESULT|NOT_TESTED|reason=bad_arguments|" in run.log
    assert not (tamsic.exe_dir / "missing").exists()


def test_an_output_in_a_read_only_folder_is_refused_before_the_test(linux_tamsic, tmp_path):
    """Root may write anywhere but on a file system mounted read-only."""
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    folder = tmp_path / "read-only"
    folder.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", str(folder)], check=True)
    try:
        run = linux_tamsic.run("--run", "--demo", "--profile", "quick", "--prom", str(folder / "m.prom"))
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=False)
    assert run.rc == 2, run
    assert run.err.startswith(f"--prom cannot write to '{folder}/m.prom': its folder '{folder}': Read-only file "
                              "system - see "), run.err
    assert "Locked " not in run.out


def kind_of(path):
    return stat.S_IFMT(os.lstat(path).st_mode)


def test_outputs_naming_devices_and_a_fifo_are_written_into(linux_tamsic, tmp_path):
    """Outputs replaced what they named: a temporary file renamed over
    /dev/null made it a regular file, and a FIFO never got the report."""
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    nodes = tmp_path / "nodes"
    nodes.mkdir()
    devices = {name: nodes / name for name in ("json-null", "prom-null", "html-null")}
    for device in devices.values():
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # the null device's numbers
    run = linux_tamsic.run("--run", "--demo", "--profile", "quick", "--json", str(devices["json-null"]),
                           "--prom", str(devices["prom-null"]), "--html", str(devices["html-null"]))
    assert run.rc == 0, run
    assert all(kind_of(device) == stat.S_IFCHR for device in devices.values())

    fifo = nodes / "report.fifo"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    run = linux_tamsic.run("--run", "--demo", "--profile", "quick", "--json", str(fifo))
    reader.join(timeout=60)
    assert run.rc == 0, run
    assert json.loads(received[0].decode("utf-8"))["verdict"] == "PASS"
    assert kind_of(fifo) == stat.S_IFIFO
    assert sorted(path.name for path in nodes.iterdir()) == sorted([*devices, "report.fifo"])


def test_runs_started_together_share_the_new_logs_folder(linux_tamsic, tmp_path):
    """The run that lost the race to make `logs` beside the program wrote its
    log to the user's state folder instead."""
    state = tmp_path / "state"
    env = linux_tamsic.environment({"XDG_STATE_HOME": str(state)})
    for attempt in range(10):
        folder = tmp_path / f"bench-{attempt}"
        folder.mkdir()
        shutil.copy2(linux_tamsic.exe, folder / "tamsic")
        runs = [subprocess.Popen([str(folder / "tamsic"), "--version"], cwd=folder, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
        assert [run.wait(timeout=60) for run in runs] == [0, 0]
        assert len(list((folder / "logs").glob("tamsic_*.log"))) == 2, attempt
    assert not state.exists()


def test_the_null_device_is_written_into_on_windows(windows_tamsic):
    """NUL is a device there, as /dev/null is on Linux: never a file to replace."""
    run = windows_tamsic.run("--run", "--demo", "--profile", "quick", "--json", "NUL")
    assert run.rc == 0, run
    assert field(run.out, "JSON report") == "NUL"
    assert sorted(path.name for path in windows_tamsic.exe_dir.iterdir()) == ["logs", windows_tamsic.exe.name]


@pytest.mark.parametrize("cards", [[], ["--gpu", "0,1", "--allow-display"]], ids=["one-card", "two-cards"])
def test_no_page_writes_every_record_but_the_page(tamsic, cards):
    run = tamsic.run(*QUICK, "--no-page", "--json", "r.json", *cards)
    assert run.rc == 0, run
    assert re.search(r"^  Log file \.+ ", run.out, re.M) and not re.search(r"^  Report \.+ ", run.out, re.M), run
    logs = tamsic.exe_dir / "logs"
    assert not list(logs.glob("*.html")) and len(list(logs.glob("tamsic_*.log"))) == (3 if cards else 1)
    assert json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))["verdict"] == "PASS"


def test_keep_logs_removes_only_the_programs_old_logs_and_pages(tamsic, tmp_path):
    bench = tamsic.exe_dir / "bench"
    bench.mkdir()
    expired = ["tamsic_20250101-080000.log", "tamsic_20250101-080000.html", "tamsic_20250101-080000_2.html",
               "tamsic_20250101-080000_0000-41-00.0.log"]
    kept = ["tamsic_20250101-080000.json", "notes.log", "customer.html", "tamsic_20250101-080000.log.tmp"]
    for name in expired + kept:
        (bench / name).write_text("old\n")
    (bench / "tamsic_20250102-080000.log").mkdir()  # a folder of a log's name, with a log inside
    (bench / "tamsic_20250102-080000.log" / "tamsic_20250101-080000.log").write_text("old\n")
    outside = tmp_path / "elsewhere.log"
    outside.write_text("not the program's\n")
    if tamsic.platform == "linux":
        (bench / "tamsic_20250103-080000.log").symlink_to(outside)
    ten_days_ago = time.time() - 10 * 86400
    for path in [*bench.rglob("*"), outside]:
        os.utime(path, (ten_days_ago, ten_days_ago), follow_symlinks=False)
    (bench / "tamsic_20250104-080000.log").write_text("recent\n")  # written now, whatever its name says

    run = tamsic.run(*QUICK, "--log-dir", "bench", "--keep-logs", "7")
    assert run.rc == 0, run
    survivors = set(kept) | {"tamsic_20250102-080000.log", "tamsic_20250104-080000.log"}
    if tamsic.platform == "linux":
        survivors.add("tamsic_20250103-080000.log")  # a link is never followed nor removed
    new = {path.name for path in bench.iterdir()} - survivors
    [log] = [name for name in new if name.endswith(".log")]
    assert new == {log, log[:-4] + ".html"}  # this run's log and page, and nothing expired
    assert (bench / "tamsic_20250102-080000.log" / "tamsic_20250101-080000.log").exists()
    assert outside.read_text() == "not the program's\n"
    assert "  Removed 4 logs and pages older than 7 days from " in (bench / log).read_text(encoding="utf-8")
