"""Fixtures: qlgate-sim on a free port, the C layout, a client of the sim.

CTest sets QLGATE_SIM (the simulator), QLGATE_LAYOUT (qlgate-layout) and
QLGATE32_LIBRARY (the library under test).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any, Dict, Iterator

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
