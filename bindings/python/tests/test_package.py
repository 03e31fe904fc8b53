"""The package as a user gets it: installed with pip, offline, into fresh
virtual environments, then the README's example run against qlgate-sim."""

from __future__ import annotations

import glob
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import start_simulator

SOURCE = Path(__file__).resolve().parents[1]
# Debian's python3-wheel-whl: the one piece of setuptools' wheel build that a
# fresh virtual environment lacks.
DEBIAN_WHEELS = "/usr/share/python-wheels"


def run(*command: object, **options) -> str:
    environment = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    environment.pop("PYTHONPATH", None)  # only what was installed
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                          env=environment, **options)
    assert done.returncode == 0, f"{command}:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def fresh_venv(where: Path) -> Path:
    run(sys.executable, "-m", "venv", where)
    return where / "bin" / "python"


def run_example(python: Path) -> str:
    with start_simulator() as sim:
        return run(python, SOURCE / "example.py", sim.host, sim.port)


def copy_of_source(where: Path) -> Path:
    # Built from a copy: an in-tree build would leave build/ in the source tree.
    return Path(shutil.copytree(SOURCE, where, ignore=shutil.ignore_patterns(
        "build", "*.egg-info", "__pycache__")))


def check_example_output(output: str) -> None:
    assert re.search(r"^credits: 5000\.00$", output, re.M)
    assert re.search(r"^27820000001 11 Delivered to mobile ", output, re.M)
    assert re.search(r"^27820000999 50 Delivery failed ", output, re.M)
    assert "inbox 1 27820000001 Yes, please" in output


def test_pip_install_from_source_into_a_fresh_venv(tmp_path: Path) -> None:
    python = fresh_venv(tmp_path / "env")
    wheel_wheel = glob.glob(f"{DEBIAN_WHEELS}/wheel-*.whl")
    assert wheel_wheel, "python3-wheel-whl is missing: run scripts/setup.sh"
    run(python, "-m", "pip", "install", *wheel_wheel)
    run(python, "-m", "pip", "install", "--no-build-isolation",
        copy_of_source(tmp_path / "source"))
    check_example_output(run_example(python))


def test_the_wheel_installs_into_a_fresh_venv(tmp_path: Path) -> None:
    dist = tmp_path / "dist"
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", dist,
        copy_of_source(tmp_path / "source"))
    (wheel,) = dist.glob("qlgate32-*.whl")
    python = fresh_venv(tmp_path / "env")
    run(python, "-m", "pip", "install", wheel)
    listing = run(python, "-m", "pip", "show", "-f", "qlgate32")
    assert "qlgate32/py.typed" in listing
    check_example_output(run_example(python))


def test_the_readme_shows_the_example_as_it_is() -> None:
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    example = (SOURCE / "example.py").read_text(encoding="utf-8")
    if f"```python\n{example}```" not in readme:
        pytest.fail("README.md does not show example.py unchanged")


def test_the_readmes_send_runs(tmp_path: Path) -> None:
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("## A send\n"):]
    code = section[section.index("```python\n") + 10:section.index("```\n", 10)]
    with start_simulator() as sim:
        where = 'host="127.0.0.1", port=5567'
        assert where in code
        program = tmp_path / "send.py"
        program.write_text(code.replace(where, f'host="{sim.host}", port={sim.port}'),
                           encoding="utf-8")
        done = subprocess.run([sys.executable, program], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "parts=2" in done.stdout and re.search(r"^batch 1 stop_dup_id \d+$", done.stdout, re.M)
