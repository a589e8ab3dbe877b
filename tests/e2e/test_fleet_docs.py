"""docs/fleet.md and its example files: they parse, every tamsic command in
them passes the program's own argument check, the Job's logs are its JSON
report alone, the alert rules pass promtool,
the scripts pass shellcheck, and the node-problem-detector plugin maps the
statuses as documented."""
import json
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest
import yaml

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import ROOT

DOCS = ROOT / "docs"
EXAMPLES = DOCS / "fleet"
VERSION = re.search(r"project\(orvalen VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
MIB = 1024 * 1024
GIB = 1024 * MIB
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
NVML = "driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\ndisplay_active = 0\n"
STUCK_BIT = f"stuck_bit = 20 0 {MIB} 4096\n"
REFUSED = " - see 'tamsic --help'"


def containers(document):
    return document["spec"]["template"]["spec"]["containers"]


def shell_commands(text):
    """The tamsic commands of shell text, each up to its end (a pipe, `;`,
    `)`, a redirection or the line's end)."""
    return [re.sub(r" \d$", "", match.group(1))  # the 2 of 2>
            for match in re.finditer(r"(?<![\w/-])tamsic( [^|;)>&\n]*)", text)]


def commands_of_examples():
    """(where, argument list) of every tamsic command in the docs."""
    found = []
    for path in sorted(EXAMPLES.glob("*.yaml")):
        for document in yaml.safe_load_all(path.read_text()):
            if not isinstance(document, dict) or "spec" not in document:
                continue
            for container in containers(document):
                command = container.get("command", []) + container.get("args", [])
                if command[:1] == ["tamsic"]:
                    found.append((path.name, command[1:]))
                else:
                    found += [(path.name, shlex.split(text)) for part in command for text in shell_commands(part)]
    blocks = re.findall(r"```\w*\n(.*?)```", (DOCS / "fleet.md").read_text(), re.S)
    found += [("fleet.md", shlex.split(text)) for block in blocks for text in shell_commands(block)]
    return found


def test_the_examples_parse_and_name_their_kinds():
    kinds = [document["kind"] for path in sorted(EXAMPLES.glob("*.yaml"))
             for document in yaml.safe_load_all(path.read_text()) if "kind" in document]
    assert kinds == ["DaemonSet", "Job"]
    monitor = json.loads((EXAMPLES / "npd-tamsic-monitor.json").read_text())
    assert monitor["plugin"] == "custom"
    [rule] = monitor["rules"]
    assert rule["condition"] == monitor["conditions"][0]["type"]
    assert rule["path"].endswith("/npd-tamsic-check")
    # The docs' image is built from this version's .deb.
    assert f"orvalen_{VERSION}_amd64.deb" in (DOCS / "fleet.md").read_text()
    settings = dict(line.split("=", 1) for line in (EXAMPLES / "slurm-healthcheck.conf").read_text().splitlines()
                    if line and not line.startswith("#"))
    program = settings["HealthCheckProgram"]
    assert program.startswith("/usr/libexec/orvalen/")
    assert (ROOT / "contrib" / "slurm" / program.rsplit("/", 1)[1]).is_file()


def test_every_tamsic_command_in_the_docs_passes_the_argument_check(linux_tamsic):
    commands = commands_of_examples()
    # The Job, the DaemonSet's list and run, and the srun line.
    assert len(commands) >= 4, commands
    for where, arguments in commands:
        # Folders of a node become the test's own; a shell variable the cards' indexes.
        arguments = [str(linux_tamsic.exe_dir / argument.lstrip("/")) if argument.startswith("/")
                     else argument.replace("${gpus:-all}", "0,1") for argument in arguments]
        if "--demo" not in arguments:
            arguments.append("--demo")
        # The node has the folders its files go in; outputs are checked for them first.
        for argument in arguments:
            if argument.startswith(str(linux_tamsic.exe_dir)):
                pathlib.Path(argument).parent.mkdir(parents=True, exist_ok=True)
        run = linux_tamsic.run(*arguments)
        assert REFUSED not in run.out + run.err, (where, arguments, run)
        assert run.rc in (0, 2), (where, arguments, run)


def test_the_jobs_logs_are_the_json_report(linux_tamsic, fake_drivers):
    [job] = [document for document in yaml.safe_load_all((EXAMPLES / "tamsic-job.yaml").read_text())]
    [container] = containers(job)
    env = linux_tamsic.environment(fake_drivers.environment(cuda=CARD, nvml=NVML))
    env["PATH"] = f"{linux_tamsic.exe_dir}:{env['PATH']}"
    # The logs merge both streams.
    run = subprocess.run(container["command"] + container["args"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, cwd=linux_tamsic.exe_dir, timeout=600)
    assert run.returncode == 0, run.stdout
    assert json.loads(run.stdout)["verdict"] == "PASS"


def test_the_alert_rules_pass_promtool():
    if shutil.which("promtool") is None:
        pytest.skip("promtool is not installed (Debian: prometheus)")
    checked = subprocess.run(["promtool", "check", "rules", str(EXAMPLES / "prometheus-alerts.yaml")],
                             capture_output=True, text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_scripts_pass_shellcheck():
    if shutil.which("shellcheck") is None:
        pytest.skip("shellcheck is not installed")
    scripts = sorted((ROOT / "contrib" / "slurm").iterdir()) + [EXAMPLES / "npd-tamsic-check"]
    checked = subprocess.run(["shellcheck", *map(str, scripts)], capture_output=True, text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout


@pytest.mark.parametrize("cuda, status, message", [
    (CARD, 0, "every card passed the VRAM test"),
    (CARD + STUCK_BIT, 1, "VRAM test FAIL on 0000:01:00.0"),
    ("", 2, "no usable NVIDIA card to test"),
], ids=["pass", "fail", "no-card"])
def test_the_problem_detector_plugin_maps_the_statuses(linux_tamsic, fake_drivers, cuda, status, message):
    env = linux_tamsic.environment(fake_drivers.environment(cuda=cuda, nvml=NVML))
    env["TAMSIC"] = str(linux_tamsic.exe)
    checked = subprocess.run([str(EXAMPLES / "npd-tamsic-check")], env=env, capture_output=True, text=True,
                             cwd=linux_tamsic.exe_dir, timeout=600)
    assert (checked.returncode, checked.stdout) == (status, message + "\n"), checked.stderr
