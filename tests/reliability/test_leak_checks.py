"""Whole runs under valgrind's memcheck: no invalid access, no use of
uninitialised memory, and nothing definitely or indirectly lost at the end.
(The sanitizer build covers the rest of the suites: see
tests/reliability/run.)"""

import pathlib
import shutil
import subprocess

import pytest

from reliability_harness import SANITIZED

pytestmark = pytest.mark.skipif(shutil.which("valgrind") is None or SANITIZED,
                                reason="needs valgrind and a build without sanitizers")

# A run that looks for Vulkan cards loads the system's drivers too (the
# Vulkan loader and its ICDs): valgrind.supp names the one false report there.
MEMCHECK = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            f"--suppressions={pathlib.Path(__file__).with_name('valgrind.supp')}"]
STANDARD = b"\n\n\ny\n\n4\n"


def memcheck(program, args, answers, env=None):
    completed = subprocess.run(MEMCHECK + program.command(args), input=answers, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=program.environment(env), cwd=program.exe_dir,
                               timeout=300)
    return completed.returncode, completed.stdout.decode("utf-8", "replace"), completed.stderr.decode("utf-8",
                                                                                                       "replace")


def test_demo_run_under_memcheck(linux_tamsic):
    rc, out, errors = memcheck(linux_tamsic, ["--demo"], STANDARD)
    assert rc == 0, errors
    assert errors == ""
    assert "  RESULT: PASS  --  no VRAM corruption detected" in out


def test_fake_driver_run_under_memcheck(linux_tamsic, fake_bench):
    """Loading, using and unloading the driver libraries, with a refused
    allocation and an engine error on the way."""
    fake_bench.fail("cuMemAlloc", 2, 1)
    fake_bench.fail("cuMemcpyDtoHAsync", 700, 3)
    fake_bench.cuda_lines.append("jit_refuse = the host path's reads fail")
    rc, out, errors = memcheck(linux_tamsic, [], b"\n\n1\ny\n\n1\n4\n", env=fake_bench.environment())
    assert rc == 0, errors
    assert errors == ""
    assert "  RESULT: ERROR  --  the test could not complete" in out
    assert "  RESULT: PASS  --  no VRAM corruption detected" in out
    report = fake_bench.cuda_report()
    assert (report["live_allocations"], report["live_contexts"]) == (0, 0)
