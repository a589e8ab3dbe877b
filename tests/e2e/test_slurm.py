"""contrib/slurm's health check on a real one-node Slurm cluster (Debian's
slurm-wlm and munge): the daemons run from a temporary folder, on loopback
only, and are stopped when the module ends. The fake drivers stand in for
the cards."""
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
from programs import ROOT

SCRIPT = ROOT / "contrib" / "slurm" / "tamsic-slurm-healthcheck"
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
NodeName={NODE} NodeAddr=127.0.0.1 CPUs=1 State=UNKNOWN
PartitionName=debug Nodes={NODE} Default=YES State=UP
"""


class Cluster:
    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, SLURM_CONF=str(folder / "slurm.conf"))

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


def check_environment(linux_tamsic, fake_drivers, cuda, nvml=NVML):
    env = fake_drivers.environment(cuda=cuda, nvml=nvml)
    env.update(TAMSIC=str(linux_tamsic.exe), TAMSIC_PROM=str(linux_tamsic.exe_dir / "tamsic.prom"),
               TAMSIC_LOG_DIR=str(linux_tamsic.exe_dir / "logs"), TAMSIC_TIMEOUT="300",
               TAMSIC_LOCK=str(linux_tamsic.exe_dir / "check.lock"))
    return env


def test_a_stuck_bit_drains_the_node_naming_the_bus_ids(idle_node, linux_tamsic, fake_drivers):
    # As slurmd's HealthCheckProgram: the entry returns at once (slurmd kills
    # it after 60 s) and the detached check drains the node later.
    env = check_environment(linux_tamsic, fake_drivers, CARDS + STUCK_BIT)
    started = time.monotonic()
    entry = idle_node.run(str(BACKGROUND), env=env, timeout=60)
    assert entry.returncode == 0 and time.monotonic() - started < 10, entry.stderr
    idle_node.wait_for_state("drained", seconds=600)
    # The check holds its lock until it is done.
    subprocess.run(["flock", env["TAMSIC_LOCK"], "true"], check=True, timeout=600)
    assert idle_node.node_state()[1] == "tamsic: VRAM test FAIL on 0000:01:00.0 0000:41:00.0"
    metrics = (linux_tamsic.exe_dir / "tamsic.prom").read_text()
    # One file for both cards, each metric's HELP once.
    assert metrics.count("# HELP tamsic_gpu_verdict ") == 1
    for bus_id in ("0000:01:00.0", "0000:41:00.0"):
        assert f'bus_id="{bus_id}",uuid="",name="NVIDIA GeForce RTX 3' in metrics
    if shutil.which("promtool"):
        promtool = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True, text=True,
                                  timeout=60)
        assert promtool.returncode == 0, promtool.stdout + promtool.stderr


@pytest.mark.parametrize("nvml, status, told", [
    (NVML, 0, "GPU 1 (0000:41:00.0): PASS RESULT|PASS|device=0000:41:00.0|"),
    # The second card drives a display: not tested, so nothing is known.
    (NVML.replace("display_active = 0\n", "display_active = 1\n").replace("display_active = 1\n",
                                                                         "display_active = 0\n", 1),
     2, "left as it is:  GPU 1 (0000:41:00.0) NOT_TESTED;"),
], ids=["clean", "display-card-not-tested"])
def test_a_node_without_a_failing_card_stays_idle(idle_node, linux_tamsic, fake_drivers, nvml, status, told):
    checked = idle_node.run(str(SCRIPT), env=check_environment(linux_tamsic, fake_drivers, CARDS, nvml), timeout=900)
    assert checked.returncode == status, checked.stderr
    assert told in checked.stderr
    if status == 2:
        assert "RESULT|NOT_TESTED|reason=display_refused|device=0000:41:00.0|" in checked.stderr
    assert idle_node.node_state() == ("idle", "none")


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
