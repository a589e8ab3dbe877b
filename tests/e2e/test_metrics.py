"""--run --prom: the metrics file for node_exporter's textfile collector,
checked by Prometheus's own tools: promtool's linter, and a real
node_exporter that serves it over HTTP."""
import json
import pathlib
import re
import shutil
import socket
import subprocess
import time
import urllib.request

import pytest
import yaml

from fake_drivers import fake_drivers  # noqa: F401 (fixture)
from programs import ROOT

MIB = 1024 * 1024
GIB = 1024 * MIB
CARD = f"device = NVIDIA GeForce RTX 3090 | 0000:01:00.0 | {24 * GIB} | {180 * MIB}\n"
STUCK_BIT = f"stuck_bit = 20 0 {MIB} 4096\n"
NVML = "driver_version = 550.54.14\ndevice = NVIDIA GeForce RTX 3090 | 00000000:01:00.0\ndisplay_active = 0\n"
UUID = "GPU-5e2a34f0-1b2c-4d5e-8f90-123456789abc"
HOST = socket.gethostname()
# This program's labels, then dcgm-exporter's for the same card.
LABELS = ('gpu="0",bus_id="0000:01:00.0",uuid="{uuid}",name="NVIDIA GeForce RTX 3090",'
          f'UUID="{{uuid}}",pci_bus_id="00000000:01:00.0",Hostname="{HOST}"')
TOOLS = shutil.which("promtool") and shutil.which("prometheus-node-exporter")
needs_tools = pytest.mark.skipif(not TOOLS, reason="promtool and prometheus-node-exporter are not installed "
                                                   "(Debian: prometheus, prometheus-node-exporter)")


def samples(text):
    """{'name{labels}': value} of the sample lines."""
    lines = [line for line in text.splitlines() if line and not line.startswith("#")]
    return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1]) for line in lines}


def promtool_check(path):
    with open(path, "rb") as handle:
        checked = subprocess.run(["promtool", "check", "metrics"], stdin=handle, capture_output=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


# A card with ECC memory that keeps its own records.
ECC_CARD = (f"uuid = {UUID}\nretired_pages_single_bit = 2\n"
            "retired_pages_double_bit = 1\nretired_pages_pending = 0\nremapped_rows_corrected = 4\n"
            "remapped_rows_uncorrected = 0\nremapped_rows_pending = 0\nremapped_rows_failure = 0\n")


@needs_tools
@pytest.mark.parametrize("fault, health, status, verdict, stuck, retired, remapped", [
    (STUCK_BIT, ECC_CARD, 1, "FAIL", 1, 3, 4),
    ("", "", 0, "PASS", 0, None, None),  # no records: no sample rather than a 0
], ids=["stuck-bit-ecc-card", "clean-card-without-records"])
def test_the_metrics_agree_with_the_json_report_and_pass_promtool(tamsic, fake_drivers, fault, health, status,
                                                                  verdict, stuck, retired, remapped):
    env = fake_drivers.environment(cuda=CARD + fault, nvml=NVML + health)
    before = time.time()
    run = tamsic.run("--run", "--profile", "quick", "--json", "r.json", "--prom", "m.prom", env=env)
    assert run.rc == status, run
    promtool_check(tamsic.exe_dir / "m.prom")
    report = json.loads((tamsic.exe_dir / "r.json").read_text(encoding="utf-8"))
    got = samples((tamsic.exe_dir / "m.prom").read_text(encoding="utf-8"))
    labels = LABELS.format(uuid=UUID if health else "")
    for word in ("PASS", "FAIL", "ERROR", "ABORTED", "NOT_TESTED"):
        assert got[f'tamsic_gpu_verdict{{{labels},verdict="{word}"}}'] == (word == verdict)
    assert got[f"tamsic_gpu_errors{{{labels}}}"] == report["errors"]
    assert got[f"tamsic_gpu_tested_bytes{{{labels}}}"] == report["settings"]["tested_bytes"]
    assert got[f"tamsic_gpu_verified_bytes{{{labels}}}"] == report["bytes_verified"]
    assert got[f"tamsic_gpu_stuck_data_lines{{{labels}}}"] == stuck
    assert got[f"tamsic_gpu_unstable_data_lines{{{labels}}}"] == 0
    assert got.get(f"tamsic_gpu_retired_pages{{{labels}}}") == retired
    assert got.get(f"tamsic_gpu_remapped_rows{{{labels}}}") == remapped
    assert abs(got[f"tamsic_gpu_duration_seconds{{{labels}}}"] - report["seconds"]) < 0.001
    assert before - 1 <= got[f"tamsic_gpu_end_time_seconds{{{labels}}}"] <= time.time() + 1
    assert "  Metrics file ........... m.prom" in run.out
    assert not list(tamsic.exe_dir.glob("*.tmp"))


@needs_tools
@pytest.mark.parametrize("args, reason", [
    (["--gpu", "5"], "no GPU matches"),
    (["--gpu", "5", "--size", "70"], "a refused command line"),
])
def test_a_run_that_tests_nothing_still_writes_its_metrics(tamsic, fake_drivers, args, reason):
    env = fake_drivers.environment(cuda=CARD, nvml=NVML)
    run = tamsic.run("--run", "--prom", "m.prom", *args, env=env)
    assert run.rc == 2, (reason, run)
    promtool_check(tamsic.exe_dir / "m.prom")
    got = samples((tamsic.exe_dir / "m.prom").read_text(encoding="utf-8"))
    none = f'gpu="",bus_id="",uuid="",name="",UUID="",pci_bus_id="",Hostname="{HOST}"'
    assert got[f'tamsic_gpu_verdict{{{none},verdict="NOT_TESTED"}}'] == 1
    assert sorted({name.split("{")[0] for name in got}) == ["tamsic_gpu_end_time_seconds", "tamsic_gpu_verdict"]


@needs_tools
def test_an_odd_card_name_still_gives_a_file_promtool_accepts(linux_tamsic, fake_drivers):
    """Bytes that are not UTF-8 in a label would make node_exporter drop
    every metric of the file."""
    env = fake_drivers.environment(cuda=CARD.replace("RTX 3090", "RTX 3090 @@"), nvml=NVML)
    config = pathlib.Path(env["ORVALEN_FAKE_CUDA_CONFIG"])
    config.write_bytes(config.read_bytes().replace(b"@@", b"\xff\xfe"))
    run = linux_tamsic.run("--run", "--profile", "quick", "--prom", "m.prom", env=env)
    assert run.rc == 0, run
    promtool_check(linux_tamsic.exe_dir / "m.prom")
    text = (linux_tamsic.exe_dir / "m.prom").read_text(encoding="utf-8")
    assert 'name="NVIDIA GeForce RTX 3090 \ufffd\ufffd"' in text


def verdict_labels(text):
    """The labels of the card's verdict line, as a set of name="value"."""
    [line] = [name for name, value in samples(text).items() if name.startswith("tamsic_gpu_verdict{") and value == 1]
    return set(re.findall(r'\w+="[^"]*"', line)) - {'verdict="NOT_TESTED"', 'verdict="PASS"'}


@pytest.mark.parametrize("health", [ECC_CARD, ""], ids=["uuid-from-nvml", "no-uuid"])
def test_a_card_keeps_its_labels_whether_or_not_it_was_tested(tamsic, fake_drivers, health):
    """A refused card is known to the bench: its series keep the labels they
    have once it is tested."""
    env = fake_drivers.environment(cuda=CARD, nvml=NVML.replace("display_active = 0", "display_active = 1") + health)
    refused = tamsic.run("--run", "--gpu", "0", "--prom", "refused.prom", env=env)
    assert refused.rc == 2 and "RESULT|NOT_TESTED|reason=display_refused" in refused.log, refused
    tested = tamsic.run("--run", "--gpu", "0", "--allow-display", "--profile", "quick", "--prom", "tested.prom", env=env)
    assert tested.rc == 0, tested
    labels = verdict_labels((tamsic.exe_dir / "tested.prom").read_text(encoding="utf-8"))
    assert labels == verdict_labels((tamsic.exe_dir / "refused.prom").read_text(encoding="utf-8"))
    assert set(LABELS.format(uuid=UUID if health else "").split(",")) == labels


@needs_tools
def test_the_example_rule_joins_the_metrics_with_dcgm_exporters_series(linux_tamsic, fake_drivers, tmp_path):
    """promtool's rule test on the series Prometheus keeps from scraping
    node_exporter (this run's file) and dcgm-exporter on the same node: the
    failed card is found busy by its labels alone."""
    env = fake_drivers.environment(cuda=CARD + STUCK_BIT, nvml=NVML + f"uuid = {UUID}\n")
    run = linux_tamsic.run("--run", "--profile", "quick", "--prom", "m.prom", env=env)
    assert run.rc == 1, run
    scraped = samples((linux_tamsic.exe_dir / "m.prom").read_text(encoding="utf-8"))
    series = [{"series": name[:-1] + ',instance="node-1:9100",job="node"}', "values": f"{value:g}x4"}
              for name, value in scraped.items()]
    # dcgm-exporter's view: the failed card idle, then busy; another card busy throughout.
    for uuid, bus_id, util in ((UUID, "00000000:01:00.0", "0 0 50 50 50"),
                               ("GPU-00000000-1111-2222-3333-444444444444", "00000000:02:00.0", "90x4")):
        series.append({"series": f'DCGM_FI_DEV_GPU_UTIL{{gpu="0",UUID="{uuid}",pci_bus_id="{bus_id}",'
                                 f'device="nvidia0",modelName="NVIDIA GeForce RTX 3090",Hostname="{HOST}",'
                                 'instance="node-1:9400",job="dcgm"}', "values": util})
    [failed] = [name for name, value in scraped.items() if name.startswith("tamsic_gpu_verdict{") and value == 1]
    expected = dict(re.findall(r'(\w+)="([^"]*)"', failed), instance="node-1:9100", job="node", severity="critical")
    alert = {"exp_labels": expected, "exp_annotations": {
        "summary": f"GPU {UUID} on {HOST} failed its VRAM test and is in use again"}}
    tests = {"rule_files": [str(ROOT / "docs" / "fleet" / "prometheus-alerts.yaml")], "evaluation_interval": "1m",
             "tests": [{"interval": "1m", "input_series": series, "alert_rule_test": [
                 {"eval_time": "1m", "alertname": "GpuBusyAfterVramFail", "exp_alerts": []},
                 {"eval_time": "3m", "alertname": "GpuBusyAfterVramFail", "exp_alerts": [alert]}]}]}
    (tmp_path / "join.test.yaml").write_text(yaml.safe_dump(tests), encoding="utf-8")
    checked = subprocess.run(["promtool", "test", "rules", str(tmp_path / "join.test.yaml")], capture_output=True,
                             text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_metrics_never_overwrite_the_json_report(tamsic):
    """Both naming one file is refused; the refused run still leaves its
    JSON report there, not the metrics."""
    run = tamsic.run("--run", "--demo", "--json", "x", "--prom", "./x")
    assert run.rc == 2, run
    assert run.err.startswith("--json and --prom cannot both write to './x' - see "), run.err
    report = json.loads((tamsic.exe_dir / "x").read_text(encoding="utf-8"))
    assert (report["verdict"], report["reason"]) == ("NOT_TESTED", "bad_arguments")


def test_a_metrics_file_that_cannot_be_written_is_refused_before_the_test(tamsic):
    (tamsic.exe_dir / "m.prom").mkdir()  # a folder where the file should go
    run = tamsic.run("--run", "--demo", "--profile", "quick", "--prom", "m.prom")
    assert run.rc == 2, run
    assert run.err.startswith("--prom cannot write to 'm.prom': it is a folder - see "), run.err
    assert not list(tamsic.exe_dir.glob("*.tmp"))


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def node_exporter(tmp_path):
    """A node_exporter on a free loopback port with only the textfile
    collector, reading the folder it yields; stopped at the end."""
    folder = tmp_path / "textfile"
    folder.mkdir()
    port = free_loopback_port()
    process = subprocess.Popen(["prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{port}",
                                "--collector.disable-defaults", "--collector.textfile",
                                f"--collector.textfile.directory={folder}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        yield folder, f"http://127.0.0.1:{port}/metrics"
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def scrape(url):
    deadline = time.monotonic() + 30
    while True:
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                return response.read().decode("utf-8")
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


@needs_tools
def test_node_exporter_serves_the_metrics_files_of_two_runs(linux_tamsic, fake_drivers, node_exporter):
    """One file per card, as a loop of one run per card writes them: node_exporter joins them."""
    folder, url = node_exporter
    env = fake_drivers.environment(cuda=CARD + STUCK_BIT, nvml=NVML)
    run = linux_tamsic.run("--run", "--profile", "quick", "--prom", str(folder / "tamsic-gpu0.prom"), env=env)
    assert run.rc == 1, run
    run = linux_tamsic.run("--run", "--demo", "--gpu", "1", "--profile", "quick", "--prom",
                           str(folder / "tamsic-gpu1.prom"))
    assert run.rc == 0, run
    served = scrape(url)
    # node_exporter says so when a textfile is broken; it must not be.
    assert "node_textfile_scrape_error 0" in served
    verdicts = {(re.search(r'bus_id="([^"]*)"', name).group(1), re.search(r'verdict="(\w+)"', name).group(1))
                for name, value in samples(served).items() if name.startswith("tamsic_gpu_verdict{") and value == 1}
    assert verdicts == {("0000:01:00.0", "FAIL"), ("0000:02:00.0", "PASS")}
    stuck = {name: value for name, value in samples(served).items() if name.startswith("tamsic_gpu_stuck_data_lines")}
    assert sorted(stuck.values()) == [0, 1]
