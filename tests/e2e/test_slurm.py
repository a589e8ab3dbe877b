"""contrib/slurm's health check on a real one-node Slurm cluster (Debian's
slurm-wlm and munge): the daemons run from a temporary folder, on loopback
only, and are stopped when the module ends. The fake drivers stand in for
the cards, and slurmd itself runs the health check as slurm.conf names it."""
import fcntl
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import time

import pytest

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import LINUX_BUILD, ROOT

BACKGROUND = ROOT / "contrib" / "slurm" / "tamsic-slurm-healthcheck-background"
TOOLS = ("munged", "mungekey", "slurmctld", "slurmd", "scontrol", "sinfo", "srun")
NODE = socket.gethostname().split(".")[0]
MIB = 1024 * 1024
GIB = 1024 * MIB
CARDS = (f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
         f"device = NVIDIA GeForce RTX 3060 | 0000:41:00.0 | {12 * GIB} | {200 * MIB}\n")
NVML = ("driver_version = 550.54.14\n"
        "device = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\ndisplay_active = 0\n"
        "device = NVIDIA GeForce RTX 3060 | 00000000:41:00.0\ndisplay_active = 0\n")
STUCK_BIT = f"stuck_bit = 20 0 {MIB} 4096\n"
# slurm.conf's HealthCheckProgram: the entry of contrib/slurm, while the test wants
# checks, with the settings file of the test's own cluster.
HEALTH_CHECK = """#!/bin/sh
left=$(cat {folder}/checks-on 2>/dev/null) || exit 0
if [ "$left" -gt 1 ]; then echo $((left - 1)) >{folder}/checks-on; else rm {folder}/checks-on; fi
echo $$ >>{folder}/calls
TAMSIC_CONFIG={folder}/tamsic.conf exec {entry}
"""
HEALTH_CHECK_INTERVAL = 2


def free_ports(count):
    probes = [socket.socket() for _ in range(count)]
    try:
        for probe in probes:
            probe.bind(("127.0.0.1", 0))
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def slurm_conf(folder, ports):
    return f"""ClusterName=tamsictest
SlurmctldHost={NODE}(127.0.0.1)
SlurmctldPort={ports[0]}
SlurmdPort={ports[1]}
# Every daemon and srun bind to the node's own address, 127.0.0.1.
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
AuthInfo=socket={folder}/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={folder}/state
SlurmdSpoolDir={folder}/spool
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
SlurmctldLogFile={folder}/slurmctld.log
SlurmdLogFile={folder}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SlurmdParameters=config_overrides
HealthCheckProgram={folder}/healthcheck
HealthCheckInterval={HEALTH_CHECK_INTERVAL}
HealthCheckNodeState=IDLE
NodeName={NODE} NodeAddr=127.0.0.1 CPUs=1 State=UNKNOWN
PartitionName=debug Nodes={NODE} Default=YES State=UP
"""


class Cluster:
    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, SLURM_CONF=str(folder / "slurm.conf"))
        self.lock = folder / "check.lock"
        # How many more times slurmd's health check runs the entry.
        self.checks_on = folder / "checks-on"

    def run(self, *command, env=None, timeout=120):
        return subprocess.run(list(command), env=dict(self.env, **(env or {})), capture_output=True, text=True,
                              timeout=timeout)

    def node_state(self):
        """('idle', 'none') or ('drained', 'the reason')."""
        listed = self.run("sinfo", "-h", "-n", NODE, "-o", "%T|%E").stdout.strip()
        state, _, reason = listed.partition("|")
        return state.rstrip("*~#"), reason

    def wait_for_state(self, wanted, seconds=60):
        deadline = time.monotonic() + seconds
        while self.node_state()[0] != wanted:
            if time.monotonic() > deadline:
                raise AssertionError(f"node {NODE} is {self.node_state()}, not {wanted}:\n" + self.logs())
            time.sleep(0.5)

    def lock_held(self):
        with open(self.lock, "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return False
            except BlockingIOError:
                return True

    def check_log_file(self):
        return self.folder / "tamsic-logs" / "slurm-healthcheck.log"

    def check_log(self):
        path = self.check_log_file()
        return path.read_text() if path.exists() else ""

    def checks_told(self):
        """Checks that ran a test or found the lock held."""
        log = self.check_log()
        return log.count("testing the cards of") + log.count("another check is running")

    def logs(self):
        return "\n".join(path.read_text(errors="replace")[-3000:] for path in sorted(self.folder.glob("*.log")))

    def pid_files(self):
        return [self.folder / "slurmd.pid", self.folder / "slurmctld.pid", self.folder / "munge" / "munged.pid"]


def stop(pid_file):
    """Ends the daemon a pid file names, KILL after 20 s."""
    try:
        pid = int(pid_file.read_text().strip())
    except (OSError, ValueError):
        return
    for sent, wait in ((signal.SIGTERM, 20), (signal.SIGKILL, 5)):
        try:
            os.kill(pid, sent)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.2)


def listening_addresses(pids):
    """The local addresses the processes listen on (TCP and UDP)."""
    listed = subprocess.run(["ss", "-ltunpH"], capture_output=True, text=True, timeout=30).stdout
    return [line.split()[4] for line in listed.splitlines() if any(f"pid={pid}," in line for pid in pids)]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    if os.geteuid() != 0:
        pytest.skip("the one-node Slurm cluster needs root (slurmd starts job steps as their users)")
    missing = [tool for tool in TOOLS + ("ss",) if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"{', '.join(missing)} not installed (Debian: slurm-wlm, munge, iproute2)")
    folder = tmp_path_factory.mktemp("slurm")
    for sub in ("state", "spool", "munge"):
        (folder / sub).mkdir()
    (folder / "munge").chmod(0o700)
    ports = free_ports(2)
    (folder / "slurm.conf").write_text(slurm_conf(folder, ports))
    (folder / "healthcheck").write_text(HEALTH_CHECK.format(folder=folder, entry=BACKGROUND))
    (folder / "healthcheck").chmod(0o755)
    cluster = Cluster(folder)
    munge = folder / "munge"
    try:
        subprocess.run(["mungekey", "-c", "-k", str(munge / "munge.key")], check=True, timeout=30)
        subprocess.run(["munged", "--force", f"--socket={munge}/munge.socket", f"--key-file={munge}/munge.key",
                        f"--log-file={munge}/munged.log", f"--pid-file={munge}/munged.pid",
                        f"--seed-file={munge}/munged.seed"], check=True, timeout=30)
        for daemon in ("slurmctld", "slurmd"):
            subprocess.run([daemon, "-f", str(folder / "slurm.conf")], env=cluster.env, check=True, timeout=60)
        cluster.wait_for_state("idle")
        pids = [pid_file.read_text().strip() for pid_file in cluster.pid_files()]
        addresses = listening_addresses(pids)
        assert addresses and all(address.startswith("127.0.0.1:") for address in addresses), addresses
        yield cluster
    finally:
        for pid_file in cluster.pid_files():
            stop(pid_file)


@pytest.fixture
def idle_node(cluster):
    """The cluster with its node back in service."""
    if cluster.node_state()[0] != "idle":
        cluster.run("scontrol", "update", f"nodename={NODE}", "state=resume")
        cluster.wait_for_state("idle")
    return cluster


def write_settings(cluster, linux_tamsic, fakes, timeout=300):
    """The settings file, as an administrator writes /etc/default/tamsic:
    slurmd gives the check nothing else."""
    settings = dict(fakes, TAMSIC=str(linux_tamsic.exe), TAMSIC_PROM=str(cluster.folder / "tamsic.prom"),
                    TAMSIC_LOG_DIR=str(cluster.folder / "tamsic-logs"), TAMSIC_LOCK=str(cluster.lock),
                    TAMSIC_TIMEOUT=str(timeout), SLURM_CONF=cluster.env["SLURM_CONF"])
    (cluster.folder / "tamsic.conf").write_text("".join(f"{name}='{value}'\n" for name, value in settings.items()))


def scheduled_checks(cluster, count, watch=lambda: None):
    """Lets slurmd run its health check `count` times, calling `watch` all
    the while, until each has run a test or found the lock held and every
    test has ended. Returns the calls."""
    calls = cluster.folder / "calls"
    calls.unlink(missing_ok=True)
    cluster.check_log_file().unlink(missing_ok=True)
    cluster.checks_on.write_text(str(count))
    deadline = time.monotonic() + 300
    while cluster.checks_on.exists() or cluster.checks_told() < count or cluster.lock_held():
        assert time.monotonic() < deadline, (f"{cluster.checks_told()} of "
                                             f"{len(calls.read_text().split()) if calls.exists() else 0} checks "
                                             f"ran:\n{cluster.check_log()}")
        watch()
        time.sleep(0.2)
    return calls.read_text().split()


def test_every_scheduled_check_runs_a_test_or_finds_the_lock_held(idle_node, linux_tamsic, fake_drivers):
    write_settings(idle_node, linux_tamsic, fake_drivers.environment(cuda=CARDS, nvml=NVML))
    seen = set()
    started = time.monotonic()
    calls = scheduled_checks(idle_node, 10, watch=lambda: seen.add(idle_node.node_state()))
    assert len(calls) == 10
    log = idle_node.check_log()
    tested = log.count("testing the cards of")
    print(f"10 scheduled Slurm health checks, {tested} of them tests: {time.monotonic() - started:.1f} s")
    assert (idle_node.checks_told(), log.count(f"every card of {NODE} passed")) == (10, tested), log
    assert tested >= 1
    # Drained for the test, back in service after it.
    assert ("drained", "tamsic: VRAM test running") in seen or ("draining", "tamsic: VRAM test running") in seen
    assert idle_node.node_state() == ("idle", "none")
    assert 'verdict="PASS"} 1' in (idle_node.folder / "tamsic.prom").read_text()


def test_a_job_waits_for_the_check(idle_node, linux_tamsic, fake_drivers):
    write_settings(idle_node, linux_tamsic, fake_drivers.environment(cuda=CARDS, nvml=NVML))
    started_at = idle_node.folder / "job-started"
    job = None
    last_drained = 0.0

    def submit_while_drained():
        nonlocal job, last_drained
        if idle_node.node_state()[1] == "tamsic: VRAM test running":
            last_drained = time.time()
            if job is None:
                submitted = idle_node.run("sbatch", "-N1", "-t", "5", "-o", "/dev/null",
                                          f"--wrap=date +%s.%N >{started_at}")
                job = submitted.stdout + submitted.stderr
    scheduled_checks(idle_node, 1, watch=submit_while_drained)
    assert job and job.startswith("Submitted batch job"), idle_node.logs()
    deadline = time.monotonic() + 120
    while not started_at.exists():
        assert time.monotonic() < deadline, idle_node.logs()
        time.sleep(0.2)
    time.sleep(0.5)
    assert float(started_at.read_text()) > last_drained


def test_a_stuck_bit_drains_the_node_naming_the_bus_ids(idle_node, linux_tamsic, fake_drivers):
    write_settings(idle_node, linux_tamsic, fake_drivers.environment(cuda=CARDS + STUCK_BIT, nvml=NVML))
    scheduled_checks(idle_node, 1)
    assert idle_node.node_state() == ("drained", "tamsic: VRAM test FAIL on 0000:01:00.0 0000:41:00.0")
    metrics = (idle_node.folder / "tamsic.prom").read_text()
    # One file for both cards, each metric's HELP once.
    assert metrics.count("# HELP tamsic_gpu_verdict ") == 1
    for bus_id in ("0000:01:00.0", "0000:41:00.0"):
        assert f'bus_id="{bus_id}",uuid="",name="NVIDIA GeForce RTX 3' in metrics
    if shutil.which("promtool"):
        promtool = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True, text=True,
                                  timeout=60)
        assert promtool.returncode == 0, promtool.stdout + promtool.stderr


# Under AddressSanitizer the healthy card does not finish its test within the
# check's time either; the native run takes this case.
@pytest.mark.skipif("asan" in LINUX_BUILD.name, reason="a sanitizer build's healthy card outlasts the check's time")
def test_a_card_stuck_in_the_driver_keeps_the_node_drained(idle_node, linux_tamsic, fake_drivers):
    """Card 1's first read-back never returns. The check's time limit stops
    the run with one SIGTERM: card 1 is given up as a card that stopped
    responding (FAIL), card 0's own verdict stands, and the node stays
    drained naming card 1."""
    stuck = "jit_refuse = the host reads back\nhang = cuMemcpyDtoHAsync_v2 1 1\n"
    write_settings(idle_node, linux_tamsic, fake_drivers.environment(cuda=CARDS + stuck, nvml=NVML), timeout=5)
    scheduled_checks(idle_node, 1)
    assert idle_node.node_state() == ("drained", "tamsic: VRAM test FAIL on 0000:41:00.0"), idle_node.check_log()
    log = idle_node.check_log()
    assert "GPU 0 (0000:01:00.0): PASS RESULT|PASS|device=0000:01:00.0|" in log, log
    assert "GPU 1 (0000:41:00.0): FAIL RESULT|FAIL|device=0000:41:00.0|" in log, log


def test_a_job_step_returns_the_json_report(idle_node, linux_tamsic):
    step = subprocess.Popen(["srun", "-N1", "-t", "5", str(linux_tamsic.exe), "--run", "--demo", "--profile", "quick",
                             "--json", "-"], env=idle_node.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    # srun and the step's slurmstepd listen too while the step runs.
    addresses = set()
    while step.poll() is None:
        stepds = subprocess.run(["pgrep", "-x", "slurmstepd"], capture_output=True, text=True).stdout.split()
        addresses.update(listening_addresses([str(step.pid)] + stepds))
        time.sleep(0.1)
    out, err = step.communicate(timeout=300)
    assert step.returncode == 0, err + idle_node.logs()
    assert all(address.startswith("127.0.0.1:") for address in addresses), addresses
    report = json.loads(out)
    assert (report["verdict"], report["demo"]) == ("PASS", True)
