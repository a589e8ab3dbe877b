"""The documents as the .deb installs them: every link in them resolves
where it is installed, every path they name is in the package (and a
program there is executable), and the manual page lists every option of the
program's option table and every exit status its usage names."""
import json
import os
import re
import subprocess
import zipfile

from programs import LINUX_BUILD, ROOT, WINDOWS_BUILD
from test_packages import VERSION, make_packages

MAN_PAGE = ROOT / "docs" / "tamsic.1"
OPTION_TABLE = ROOT / "src" / "app" / "command_line.cpp"


def unpacked_deb(root):
    """The .deb's files below `root`, as dpkg installs them."""
    make_packages(LINUX_BUILD)
    subprocess.run(["dpkg-deb", "--extract", str(LINUX_BUILD / f"orvalen_{VERSION}_amd64.deb"), str(root)], check=True,
                   timeout=120)
    return root


def anchors(markdown):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    headings = re.findall(r"^#+ (.+)$", markdown, re.M)
    return {re.sub(r"[^\w\- ]", "", heading).strip().lower().replace(" ", "-") for heading in headings}


def broken_links(document):
    text = document.read_text(encoding="utf-8")
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue  # a web address
        path, _, anchor = target.partition("#")
        linked = (document.parent / path) if path else document
        if not linked.is_file():
            broken.append(target)
        elif anchor and anchor not in anchors(linked.read_text(encoding="utf-8")):
            broken.append(target)
    return broken


def test_every_link_and_path_in_the_installed_documents_resolves(tmp_path):
    root = unpacked_deb(tmp_path)
    documents = sorted((root / "usr" / "share" / "doc" / "orvalen").rglob("*.md"))
    assert len(documents) >= 4, documents
    for document in documents:
        assert broken_links(document) == [], document
    # The paths the documents and examples name in the installed system.
    named = set()
    for text_file in documents + sorted((root / "usr" / "share" / "doc" / "orvalen" / "docs" / "fleet").iterdir()):
        named |= set(re.findall(r"/usr/(?:libexec|share/doc)/orvalen/[\w./-]*[\w]", text_file.read_text()))
    named |= {path.replace("\\-", "-") for path in re.findall(r"/usr/share/doc/orvalen/[\w./\\-]*\w",
                                                              MAN_PAGE.read_text())}
    assert len(named) >= 5, named
    for path in named:
        assert (root / path.lstrip("/")).exists(), path
        if "/libexec/" in path:
            assert os.access(root / path.lstrip("/"), os.X_OK), path
    monitor = json.loads((root / "usr/share/doc/orvalen/docs/fleet/npd-tamsic-monitor.json").read_text())
    assert monitor["rules"][0]["path"] in named


def test_the_users_readme_in_the_zip_links_only_what_the_zip_holds(tmp_path):
    make_packages(WINDOWS_BUILD)
    with zipfile.ZipFile(WINDOWS_BUILD / f"orvalen-{VERSION}-windows-x64.zip") as archive:
        archive.extractall(tmp_path)
    folder = tmp_path / f"orvalen-{VERSION}-windows-x64"
    documents = sorted(folder.rglob("*.md"))
    for document in documents:
        assert broken_links(document) == [], document
    readme = (folder / "README.md").read_text(encoding="utf-8")
    assert readme.startswith(f"# Orvalen {VERSION}\n") and "`tamsic.exe --run " in readme
    for developers in ("scripts/", "fleet.md", "cmake", "/usr/"):
        assert developers not in readme, developers


def test_the_users_readme_in_the_deb_says_where_the_installed_program_keeps_its_logs(tmp_path):
    readme = (unpacked_deb(tmp_path) / "usr/share/doc/orvalen/README.md").read_text(encoding="utf-8")
    assert readme.startswith(f"# Orvalen {VERSION}\n") and "scripts/" not in readme
    assert "`~/.local/state/orvalen/logs`" in readme and "[docs/fleet.md](docs/fleet.md)" in readme


def option_table_names():
    """Every name in the program's tables of modes and options."""
    source = OPTION_TABLE.read_text()
    rows = re.findall(r"^\s*\{\{?\"(--[a-z-]+)\"(?:, \"([^\"]+)\")?(?:, \"([^\"]+)\")?", source, re.M)
    return {name for row in rows for name in row if name}


def manual_section(name):
    text = MAN_PAGE.read_text()
    start = text.index(f'.SH {name}\n')
    return text[start:text.index("\n.SH ", start + 1)]


def test_the_manual_page_lists_every_option_and_exit_status(linux_tamsic):
    options = manual_section("OPTIONS")
    listed = {name.replace("\\-", "-") for line in options.splitlines() if re.match(r"\.B[IR]? ", line)
              for name in re.findall(r"(?<![a-z])(?:\\-){1,2}[a-z][a-z\\-]*|/\?", line)}
    table = option_table_names()
    assert {"--run", "--prom", "-h", "/?"} <= table  # the tables were read
    assert listed == table
    # Each status the usage names, and the signals'.
    usage = linux_tamsic.run("--help").out
    statuses = re.findall(r"\b(\d) (PASS|FAIL|ERROR|ABORTED|nothing)", usage)
    assert len(statuses) == 5, usage
    exit_status = " ".join(manual_section("EXIT STATUS").split())
    for number, word in statuses:
        assert f"{number} {word}" in exit_status
    assert "128 + the signal" in usage and "128 + the signal" in exit_status
