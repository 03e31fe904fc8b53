"""Safe re-sends: the stop_dup_id a submission goes with, and errors that say
whether the gateway may have it."""

from __future__ import annotations

import decimal
import socket
from typing import Callable, List, Optional

import pytest

import qlgate32

from conftest import ACCOUNT, Simulator, control, run_tool, start_simulator, submissions

Send = Callable[[qlgate32.Client, Optional[int]], qlgate32.Submission]
SENDS: List[Send] = [
    lambda c, i: c.send("27820000111", "Once only", stop_dup_id=i),
    lambda c, i: c.send_batch([("27820000111", "Once"), ("27820000112", "only")], stop_dup_id=i),
]


@pytest.mark.parametrize("send", SENDS, ids=["send", "send_batch"])
def test_a_lost_reply_is_sent_again_with_the_identifier_from_the_error(send: Send) -> None:
    with start_simulator("--drop-reply") as sim:
        client = qlgate32.Client(*ACCOUNT, host=sim.host, port=sim.port)
        with pytest.raises(qlgate32.TransportError) as failed:
            send(client, None)
        error = failed.value
        assert error.may_have_been_sent
        assert error.stop_dup_id
        assert submissions(sim)[0][3] == str(error.stop_dup_id)  # the gateway has it

        control(sim, "/sim/faults", {})  # the answers get through again
        again = send(client, error.stop_dup_id)
        assert again.stop_dup_id == error.stop_dup_id
        taken = submissions(sim)
        assert len(taken) == 1
        assert again.batch_id == int(taken[0][0])
        cost = int(taken[0][5])
        assert client.credits() == decimal.Decimal(5000 - cost)  # charged once


def test_a_given_identifier_is_sent_and_handed_back(client: qlgate32.Client, sim: Simulator) -> None:
    first = client.send("27820000111", "Hello", stop_dup_id=3000000000)
    assert first.stop_dup_id == 3000000000
    # The gateway reads it as a signed number.
    assert submissions(sim)[0][3] == "-1294967296"
    # The same identifier again is the same submission, at no cost.
    assert client.send("27820000111", "Hello", stop_dup_id=3000000000) == first
    assert len(submissions(sim)) == 1
    assert client.credits() == decimal.Decimal("4999.00")


def test_without_an_identifier_each_send_has_its_own(client: qlgate32.Client, sim: Simulator) -> None:
    sent = [client.send("27820000111", "Hi"), client.send_batch([("27820000111", "Hi")])]
    assert [str(s.stop_dup_id) for s in sent] == [row[3] for row in submissions(sim)]
    assert sent[0].stop_dup_id != sent[1].stop_dup_id


def _closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


# Faults of the simulator and what the tool says of them; the Python error
# must say the same.
FAULTS = [
    ("reply dropped", ["--drop-reply"], True),
    ("request dropped", ["--drop"], True),  # the caller cannot tell it from a lost reply
    ("HTTP 503", ["--fail-status", "503"], False),
    ("nothing listening", None, False),
]


@pytest.mark.parametrize("name,fault,sent", FAULTS, ids=[f[0] for f in FAULTS])
def test_may_have_been_sent_is_what_the_tool_advises(
    name: str, fault: Optional[List[str]], sent: bool
) -> None:
    def both(host: str, port: int) -> None:
        tool = run_tool("--host", host, "--port", str(port), "--user", ACCOUNT[0],
                        "send", "--stop-dup-id", "77", "27820000111", "Hi")
        client = qlgate32.Client(*ACCOUNT, host=host, port=port)
        with pytest.raises(qlgate32.TransportError) as failed:
            client.send("27820000111", "Hi", stop_dup_id=78)
        assert (failed.value.code, failed.value.may_have_been_sent) == (
            tool["result_code"], tool["may_have_been_sent"])
        assert failed.value.may_have_been_sent is sent
        assert failed.value.stop_dup_id == 78

    if fault is None:
        both("127.0.0.1", _closed_port())
    else:
        with start_simulator(*fault) as sim:
            both(sim.host, sim.port)
