"""Fixtures: qlgate-sim on a free port, the C layout, a client of the sim,
the simulator's control endpoints and the qlgate tool.

CTest sets QLGATE_SIM (the simulator), QLGATE_LAYOUT (qlgate-layout),
QLGATE_CLI (the qlgate tool) and QLGATE32_LIBRARY (the library under test).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "testing"))
from simulator import ACCOUNT, INBOUND, ODD_ACCOUNT, Simulator, sim_options  # noqa: E402,F401

import qlgate32  # noqa: E402


def _environment(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest")
    return value


def start_simulator(*options: str) -> Simulator:
    return Simulator(_environment("QLGATE_SIM"), *sim_options(), *options)


@pytest.fixture
def sim() -> Iterator[Simulator]:
    with start_simulator() as simulator:
        yield simulator


@pytest.fixture
def client(sim: Simulator) -> qlgate32.Client:
    return qlgate32.Client(*ACCOUNT, host=sim.host, port=sim.port)


@pytest.fixture(scope="session")
def c_layout() -> Dict[str, Any]:
    output = subprocess.run(
        [_environment("QLGATE_LAYOUT")], check=True, capture_output=True, text=True
    ).stdout
    return json.loads(output)


def control(sim: Simulator, path: str, form: Optional[Dict[str, str]] = None) -> str:
    """A control endpoint of the simulator: GET, or POST with a form."""
    # No proxy of the environment: the simulator is on loopback.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    data = None if form is None else urllib.parse.urlencode(form).encode()
    with opener.open(f"http://{sim.host}:{sim.port}{path}", data=data, timeout=10) as answer:
        return answer.read().decode("utf-8")


def submissions(sim: Simulator) -> List[List[str]]:
    """The simulator's submissions: batch id, user, kind, stop_dup_id, ..."""
    return [line.split("|") for line in control(sim, "/sim/submissions").split("\n")[1:] if line]


def run_tool(*arguments: str, password: str = ACCOUNT[1]) -> Dict[str, Any]:
    """The qlgate tool's JSON object for one command."""
    environment = dict(os.environ, QLGATE_PASSWORD=password)
    for name in ("QLGATE_USER", "QLGATE_SERVER", "QLGATE_HOST", "QLGATE_PORT"):
        environment.pop(name, None)
    done = subprocess.run([_environment("QLGATE_CLI"), "--json", *arguments],
                          capture_output=True, text=True, env=environment)
    result: Dict[str, Any] = json.loads(done.stdout)
    return result
