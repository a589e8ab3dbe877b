"""contrib/slurm's health check against a stand-in for scontrol that keeps
the node's drain reason in a file: what it tells, what it records, how it
leaves the node, its lock and settings, and its detached start as slurmd
makes it. The check on a real cluster is in test_slurm.py."""
import fcntl
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import ROOT

SCRIPT = ROOT / "contrib" / "slurm" / "tamsic-slurm-healthcheck"
BACKGROUND = ROOT / "contrib" / "slurm" / "tamsic-slurm-healthcheck-background"
MIB = 1024 * 1024
GIB = 1024 * MIB
CARD_0 = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
CARD_1 = f"device = NVIDIA GeForce RTX 3060 | 0000:41:00.0 | {12 * GIB} | {200 * MIB}\n"
NVML_0 = "driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\ndisplay_active = 0\n"
NVML_1 = "device = NVIDIA GeForce RTX 3060 | 00000000:41:00.0\ndisplay_active = 0\n"
STUCK_BIT = f"stuck_bit = 20 0 {MIB} 4096\n"
RUNNING = "tamsic: VRAM test running"

# scontrol as the check uses it; the node's reason is in the file "reason".
SCONTROL = """#!/bin/sh
folder=$(dirname "$0")
echo "$*" >>"$folder/calls"
case "$1 $3" in
  "show "*) if [ -f "$folder/reason" ]; then
              echo "NodeName=n1 State=IDLE+DRAIN Reason=$(cat "$folder/reason") [root@2026-01-01T00:00:00]"
            else echo "NodeName=n1 State=IDLE"; fi ;;
  *state=drain) echo "${4#reason=}" >"$folder/reason" ;;
  *state=resume) rm -f "$folder/reason" ;;
esac
"""


class Node:
    """A node of one check: its scontrol, settings and files."""

    def __init__(self, folder, linux_tamsic):
        self.folder = folder
        (folder / "scontrol").write_text(SCONTROL)
        (folder / "scontrol").chmod(0o755)
        self.settings = {"TAMSIC": str(linux_tamsic.exe), "TAMSIC_PROM": str(folder / "tamsic.prom"),
                         "TAMSIC_LOG_DIR": str(folder / "logs"), "TAMSIC_LOCK": str(folder / "check.lock"),
                         "TAMSIC_TIMEOUT": "300", "SCONTROL": str(folder / "scontrol")}

    def write_settings(self, extra=None):
        """The settings file, as an administrator writes /etc/default/tamsic."""
        lines = [f"{name}='{value}'" for name, value in dict(self.settings, **(extra or {})).items()]
        (self.folder / "tamsic.conf").write_text("# tamsic health check\n" + "\n".join(lines) + "\n")

    def slurmd_environment(self):
        """All slurmd gives its programs, and where the settings are."""
        return {"SLURMD_NODENAME": "n1", "TAMSIC_CONFIG": str(self.folder / "tamsic.conf")}

    def check(self, extra=None, env=None, timeout=600):
        self.write_settings(extra)
        return subprocess.run([str(SCRIPT)], env=dict(self.slurmd_environment(), **(env or {})),
                              capture_output=True, text=True, timeout=timeout)

    def reason(self):
        path = self.folder / "reason"
        return path.read_text().strip() if path.exists() else None

    def check_log(self):
        path = self.folder / "logs" / "slurm-healthcheck.log"
        return path.read_text() if path.exists() else ""

    def scontrol_calls(self):
        path = self.folder / "calls"
        return path.read_text().splitlines() if path.exists() else []

    def verdicts(self):
        text = (self.folder / "tamsic.prom").read_text()
        return [line.split("verdict=")[1].split('"')[1] for line in text.splitlines()
                if line.startswith("tamsic_gpu_verdict{") and line.endswith("} 1")]


@pytest.fixture
def node(tmp_path, linux_tamsic):
    return Node(tmp_path, linux_tamsic)


@pytest.mark.parametrize("cuda, nvml, extra, status, told, verdicts, reason", [
    # One card: its run log is the run's own, named with no bus id.
    (CARD_0, NVML_0, {}, 0, ["GPU 0 (0000:01:00.0): PASS RESULT|PASS|device=0000:01:00.0|", "every card of n1 passed",
                             "resumed n1"], ["PASS"], None),
    (CARD_0 + CARD_1, NVML_0 + NVML_1.replace("= 0", "= 1"), {}, 2,
     ["GPU 1 (0000:41:00.0): NOT_TESTED RESULT|NOT_TESTED|reason=display_refused|device=0000:41:00.0|",
      "no verdict on n1: GPU 1 (0000:41:00.0) NOT_TESTED;", "resumed n1"], ["PASS", "NOT_TESTED"], None),
    (CARD_0 + CARD_1 + STUCK_BIT, NVML_0 + NVML_1, {}, 1,
     ["drained n1: tamsic: VRAM test FAIL on 0000:01:00.0 0000:41:00.0"], ["FAIL", "FAIL"],
     "tamsic: VRAM test FAIL on 0000:01:00.0 0000:41:00.0"),
    (None, None, {}, 2, ["no card tested: NOT_TESTED RESULT|NOT_TESTED|reason=no_driver|"], ["NOT_TESTED"], None),
    (CARD_0, NVML_0, {"TAMSIC": "tamsic-not-installed"}, 2,
     ["no verdict: the program tamsic-not-installed was not found (PATH=/usr/local/sbin:", "no card tested: NOT_TESTED"],
     ["NOT_TESTED"], None),
    (CARD_0, NVML_0, {"TAMSIC": "/bin/false"}, 2,
     ["no verdict: the run wrote no metrics (exit status 1)"], ["NOT_TESTED"], None),
    (CARD_0, NVML_0, {"TAMSIC_TIMEOUT": "1", "TAMSIC_ARGS": "--profile thorough"}, 2,
     ["no result within 1 s: the cards were stopped", "GPU 0 (0000:01:00.0): ABORTED RESULT|ABORTED|"],
     ["ABORTED"], None),
], ids=["one card passes", "display card not tested", "stuck bit", "no driver", "program not found", "no metrics",
        "timeout"])
def test_what_one_check_tells_records_and_leaves(node, fake_drivers, cuda, nvml, extra, status, told, verdicts,
                                                 reason):
    checked = node.check(dict(fake_drivers.environment(cuda=cuda, nvml=nvml), **extra))
    assert checked.returncode == status, checked.stderr
    for message in told:
        # On standard error and in the check's own log.
        assert message in checked.stderr
        assert message in node.check_log()
    assert node.verdicts() == verdicts
    assert node.reason() == reason
    # Drained for the test first, with its own reason.
    assert node.scontrol_calls()[:2] == ["show node -o n1", f"update nodename=n1 state=drain reason={RUNNING}"]


def test_a_node_someone_else_took_is_left_to_them(node, fake_drivers, linux_tamsic):
    fakes = fake_drivers.environment(cuda=CARD_0, nvml=NVML_0)
    # Out of service before the check: tested as it is, never resumed.
    (node.folder / "reason").write_text("fan replaced\n")
    checked = node.check(fakes)
    assert checked.returncode == 0, checked.stderr
    assert "n1 is out of service already (fan replaced): testing it as it is" in checked.stderr
    assert (node.reason(), node.scontrol_calls()) == ("fan replaced", ["show node -o n1"])
    # Given another reason while the test runs: left drained.
    (node.folder / "reason").unlink()
    wrapper = node.folder / "tamsic-giving-a-reason"
    wrapper.write_text(f"""#!/bin/sh
case "$*" in *--run*) echo "memory replaced" >"{node.folder}/reason" ;; esac
exec "{linux_tamsic.exe}" "$@"
""")
    wrapper.chmod(0o755)
    checked = node.check(dict(fakes, TAMSIC=str(wrapper)))
    assert checked.returncode == 0, checked.stderr
    assert 'n1 left drained: its reason is now "memory replaced"' in checked.stderr
    assert node.reason() == "memory replaced"


def test_a_check_that_finds_the_lock_held_does_nothing(node, fake_drivers):
    with open(node.settings["TAMSIC_LOCK"], "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        checked = node.check(fake_drivers.environment(cuda=CARD_0, nvml=NVML_0))
    assert checked.returncode == 2
    assert f"another check is running (lock {lock.name} held): nothing done" in node.check_log()
    assert node.scontrol_calls() == [] and not (node.folder / "tamsic.prom").exists()


def test_the_environment_wins_over_the_settings_file(node, fake_drivers):
    fakes = fake_drivers.environment(cuda=CARD_0, nvml=NVML_0)
    own_prom = node.folder / "own.prom"
    checked = node.check(dict(fakes, TAMSIC_ARGS="--profile no-such-profile"),
                         env={"TAMSIC_ARGS": "--profile quick", "TAMSIC_PROM": str(own_prom)})
    assert checked.returncode == 0, checked.stderr
    assert own_prom.exists() and not (node.folder / "tamsic.prom").exists()


def test_the_entry_leaves_slurmds_process_group_before_it_returns(node):
    """slurmd runs its HealthCheckProgram as a process group leader with an
    empty environment, and kills the group (TERM, then KILL) once the
    program returns; every check started so must run to its end."""
    node.write_settings()  # no driver: each check is quick
    for start in range(1, 6):
        began = time.monotonic()
        entry = subprocess.Popen([str(BACKGROUND)], env=node.slurmd_environment(), process_group=0,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert entry.wait(timeout=30) == 0
        assert time.monotonic() - began < 10
        for sent in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(entry.pid, sent)
            except ProcessLookupError:
                pass
        # A check resumes the node it drained as it ends.
        while node.check_log().count("resumed n1") < start:
            assert time.monotonic() - began < 60, f"check {start} did not run to its end:\n{node.check_log()}"
            time.sleep(0.2)
    assert node.check_log().count("testing the cards of n1") == 5


def as_nobody(*command):
    """A command as an unprivileged local user."""
    return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def shared_folder():
    """A folder every local user can reach, as /run is; removed after."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="tamsic-lock-test-", dir="/tmp"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


def test_the_lock_is_in_a_folder_no_other_user_can_write(node, fake_drivers, shared_folder):
    """The lock's folder is made 0700 when missing: another user can neither
    take the lock nor plant anything there, and the check runs."""
    lock = shared_folder / "tamsic-slurm-healthcheck" / "lock"
    fakes = fake_drivers.environment(cuda=CARD_0, nvml=NVML_0)
    checked = node.check(dict(fakes, TAMSIC_LOCK=str(lock)))
    assert checked.returncode == 0, checked.stderr
    made = lock.parent.stat()
    assert (made.st_uid, stat.S_IMODE(made.st_mode)) == (0, 0o700)
    taken = as_nobody("python3", "-c", f"import fcntl; fcntl.flock(open({str(lock)!r}, 'a'), fcntl.LOCK_EX); "
                                       "import time; time.sleep(30)")
    assert "Permission denied" in taken.stderr, taken
    assert node.check(dict(fakes, TAMSIC_LOCK=str(lock))).returncode == 0


@pytest.mark.parametrize("planted", ["a link to a file of root's", "a lock another user holds"])
def test_a_lock_in_a_folder_anyone_may_write_is_refused(node, fake_drivers, shared_folder, planted):
    """As the old /run/lock (mode 1777): what another user put there (a link
    for root to follow, a lock of theirs) decides nothing, the check refuses
    the place, and root creates no file through a link."""
    anyone = shared_folder / "lock"
    anyone.mkdir()
    anyone.chmod(0o1777)
    lock = anyone / "tamsic-slurm-healthcheck.lock"
    target = shared_folder / "root-file"
    holder = None
    if planted.startswith("a link"):
        assert as_nobody("ln", "-s", str(target), str(lock)).returncode == 0
    else:
        holder = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "flock",
                                   str(lock), "sleep", "60"])
        while not lock.exists():
            time.sleep(0.05)
    try:
        checked = node.check(dict(fake_drivers.environment(cuda=CARD_0, nvml=NVML_0), TAMSIC_LOCK=str(lock)))
    finally:
        if holder:
            holder.kill()
            holder.wait()
    assert checked.returncode == 2
    assert f"the lock {lock} is not in a folder only root may write, or is a link: nothing done" in checked.stderr
    assert not target.exists() and node.scontrol_calls() == []


def test_the_metrics_replace_a_link_in_their_place_without_following_it(node, fake_drivers):
    """The metrics go through a temporary file of an unpredictable name
    beside them: a link planted where they go is replaced, its target left
    as it was, and no temporary file stays."""
    target = node.folder / "root-file"
    target.write_text("root's own\n")
    (node.folder / "tamsic.prom").symlink_to(target)
    checked = node.check(fake_drivers.environment(cuda=CARD_0, nvml=NVML_0))
    assert checked.returncode == 0, checked.stderr
    prom = node.folder / "tamsic.prom"
    assert not prom.is_symlink() and stat.S_IMODE(prom.stat().st_mode) == 0o644
    assert node.verdicts() == ["PASS"] and target.read_text() == "root's own\n"
    assert sorted(path.name for path in node.folder.glob("tamsic.prom*")) == ["tamsic.prom"]


# The program run to its end, then as if it had been killed before its
# metrics: the cards' logs stay, the metrics go, and card 1's log lost its
# RESULT line (a card wedged before its record).
KILLED_BEFORE_METRICS = """#!/bin/sh
"{exe}" "$@"
case "$*" in *--run*) ;; *) exit 0 ;; esac
prom=""
while [ $# -gt 0 ]; do [ "$1" = --prom ] && prom=$2; shift; done
rm -f "$prom"
sed -i '/^RESULT|/d' "{logs}"/*_0000-41-00.0.log
exit 137
"""


def test_a_run_killed_before_its_metrics_is_judged_by_the_cards_logs(node, fake_drivers, linux_tamsic):
    """The RESULT lines the cards wrote give their verdicts; a card with no
    record keeps the node drained."""
    wrapper = node.folder / "tamsic-killed"
    wrapper.write_text(KILLED_BEFORE_METRICS.format(exe=linux_tamsic.exe, logs=node.folder / "logs"))
    wrapper.chmod(0o755)
    checked = node.check(dict(fake_drivers.environment(cuda=CARD_0 + CARD_1, nvml=NVML_0 + NVML_1),
                              TAMSIC=str(wrapper)))
    assert checked.returncode == 1, checked.stderr
    assert "GPU 0 (0000:01:00.0): PASS RESULT|PASS|device=0000:01:00.0|" in checked.stderr
    assert node.verdicts() == ["PASS", "NOT_TESTED"]
    assert node.reason() == "tamsic: no VRAM test record of 0000:41:00.0"
