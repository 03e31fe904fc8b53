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
from simulator import Simulator  # noqa: E402

import qlgate32  # noqa: E402

# The accounts every simulator of these tests has: the first as the demo
# account, the second with the characters a form must encode.
ACCOUNT = ("demo", "demo-pass")
ODD_ACCOUNT = ("o&d=d+1", "p%20w&=+ss")
INBOUND = [("27820000001", "Yes, please"), ("27820000002", "a|b\nc 100% Grüße €")]


def _environment(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest")
    return value


def start_simulator(*options: str) -> Simulator:
    arguments = [
        "--quiet",
        "--delivery-delay",
        "100",
        "--account",
        f"{ACCOUNT[0]}:{ACCOUNT[1]}:5000",
        "--sender-id",
        f"{ACCOUNT[0]}:DEMO",
        "--account",
        f"{ODD_ACCOUNT[0]}:{ODD_ACCOUNT[1]}:10",
    ]
    for number, text in INBOUND:
        arguments += ["--inject", f"{number}:{text}"]
    return Simulator(_environment("QLGATE_SIM"), *arguments, *options)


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
