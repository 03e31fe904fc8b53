"""qlgate32.Client against qlgate-sim and the library under test."""

from __future__ import annotations

import datetime as dt
import decimal
import os
import re
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, List

import pytest

import qlgate32
from qlgate32 import _client

from conftest import ACCOUNT, INBOUND, ODD_ACCOUNT, start_simulator


def closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_report(client: qlgate32.Client, batch_id: int) -> List[qlgate32.Delivery]:
    deadline = time.monotonic() + 10
    while True:
        report = client.report(batch_id)
        if all(qlgate32.is_final(d.status) for d in report) or time.monotonic() > deadline:
            return report
        time.sleep(0.05)


def test_credits_is_the_balance_as_a_decimal(client: qlgate32.Client) -> None:
    assert client.credits() == decimal.Decimal("5000.00")


def test_send_report_and_the_balance_it_cost(client: qlgate32.Client) -> None:
    submission = client.send(["27820000111", "+27820000999"], "Hello", sender="DEMO")
    assert submission.status == "IN_PROGRESS"
    assert submission.text == f"0|IN_PROGRESS|{submission.batch_id}"
    report = wait_for_report(client, submission.batch_id)
    # The + arrives as itself: the number is form-encoded on its way.
    assert [(d.number, d.status, d.status_text) for d in report] == [
        ("27820000111", 11, "Delivered to mobile"),
        ("+27820000999", 50, "Delivery failed"),
    ]
    assert [d.status for d in report] == [qlgate32.DeliveryState.DELIVERED,
                                          qlgate32.DeliveryState.FAILED]
    assert all(type(d.status) is qlgate32.DeliveryState and d.is_final for d in report)
    assert [(d.ref, d.parts) for d in report] == [(f"{submission.batch_id}.1", 1),
                                                  (f"{submission.batch_id}.2", 1)]
    # Naive local times, near now (the simulator writes its local time).
    now = dt.datetime.now()
    assert all(d.time.tzinfo is None and abs(d.time - now) < dt.timedelta(minutes=1)
               for d in report)
    assert client.credits() == decimal.Decimal("4998.00")


def test_recipients_as_one_comma_separated_string(client: qlgate32.Client) -> None:
    submission = client.send("27820000111, 27820000112", "Hi")
    assert [d.number for d in client.report(submission.batch_id)] == [
        "27820000111",
        "27820000112",
    ]


def test_utf8_text_arrives_as_written(client: qlgate32.Client) -> None:
    # Counted as GSM-7 by the gateway only when it decodes the UTF-8 right.
    client.send("27820000111", "Grüße € {ok}")
    assert client.credits() == decimal.Decimal("4999.00")


def test_a_scheduled_send_waits_until_its_time(client: qlgate32.Client) -> None:
    later = dt.datetime.now(dt.timezone.utc) + dt.timedelta(hours=1)
    submission = client.send("27820000111", "Later", at=later)
    assert submission.status == "SCHEDULED"
    assert [d.status for d in client.report(submission.batch_id)] == [1]


SCHEDULING = """
import datetime as dt, sys, qlgate32
client = qlgate32.Client("demo", "demo-pass", host=sys.argv[1], port=int(sys.argv[2]))
client.send("27820000111", "x", at=dt.datetime(2030, 1, 1, 12, 0, tzinfo=dt.timezone.utc))
client.send("27820000111", "x", at=dt.datetime(2030, 6, 1, 8, 0))
client.send_batch([("27820000111", "x")], at=dt.datetime(2030, 6, 1, 8, 0,
                  tzinfo=dt.timezone(dt.timedelta(hours=-4))))
"""


def test_a_send_time_goes_out_as_the_machines_local_time(sim, tmp_path: Path) -> None:
    # An aware time is converted to the local zone, a naive one is local
    # already; the trace shows the field as it went out.
    trace = tmp_path / "trace"
    environment = dict(os.environ, TZ="IST-5:30", QLGATE32_TRACE=str(trace))
    subprocess.run([sys.executable, "-c", SCHEDULING, sim.host, str(sim.port)],
                   env=environment, check=True)
    sent = re.findall(r" form\.send_time=(\S+) ", trace.read_text())
    assert sent == ["2030-01-01\\x2017:30:00", "2030-06-01\\x2008:00:00",
                    "2030-06-01\\x2017:30:00"]


def test_send_batch_and_its_report(client: qlgate32.Client) -> None:
    items = [("27820000111", "Hello Ann"), ("27820000999", 'Hello "Bob", at 8')]
    submission = client.send_batch(items)
    report = wait_for_report(client, submission.batch_id)
    assert [(d.number, d.status) for d in report] == [("27820000111", 11), ("27820000999", 50)]


def test_two_sends_in_one_millisecond_are_two_submissions(client: qlgate32.Client) -> None:
    # The same stop_dup_id twice would make the gateway answer the second
    # send with the first one's reply: the library gives each a new one.
    batch_ids = {client.send("27820000111", f"Message {n}").batch_id for n in range(5)}
    assert len(batch_ids) == 5


def test_inbox_decodes_each_message(client: qlgate32.Client) -> None:
    messages = client.inbox()
    assert [(m.sender, m.text) for m in messages] == INBOUND
    assert all(m.to == "30000" and m.reply_to == 0 for m in messages)
    assert client.inbox(after_id=messages[0].id) == messages[1:]


def test_a_long_report_is_asked_again_with_room_for_it(client: qlgate32.Client) -> None:
    # About 80 bytes a line: 1000 recipients do not fit the first buffer.
    items = [(f"2782{n:07d}", "Hi") for n in range(1000)]
    submission = client.send_batch(items)
    report = client.report(submission.batch_id)
    assert len(report) == 1000
    assert report[-1].number == "27820000999"


def test_a_submission_whose_reply_does_not_fit_is_not_sent_again(
    client: qlgate32.Client, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setattr(_client, "_SUBMISSION_BUFFER", 4)
    with pytest.raises(qlgate32.ReplyError) as failed:
        client.send("27820000111", "Once")
    assert failed.value.code == -11
    # The gateway has it: a program must not send it anew.
    assert failed.value.may_have_been_sent
    assert failed.value.stop_dup_id is not None
    monkeypatch.undo()
    assert client.credits() == decimal.Decimal("4999.00")  # one message charged, not two


def test_values_that_a_form_must_encode(sim) -> None:
    # User name and password with & = + %: they reach the gateway as written.
    odd = qlgate32.Client(*ODD_ACCOUNT, host=sim.host, port=sim.port)
    assert odd.credits() == decimal.Decimal("10.00")


GATEWAY_REFUSALS = [
    ("wrong password", lambda c: qlgate32.Client("demo", "nope", host=c.host, port=c.port)
     .credits(), 23, qlgate32.AuthenticationError),
    ("wrong password, send", lambda c: qlgate32.Client("demo", "nope", host=c.host, port=c.port)
     .send("27820000111", "x"), 23, qlgate32.AuthenticationError),
    ("unknown batch", lambda c: c.client.report(424242), 24, qlgate32.DataError),
    ("bad number", lambda c: c.client.send("12ab", "x"), 24, qlgate32.DataError),
    ("unregistered sender", lambda c: c.client.send("27820000111", "x", sender="OTHER"), 24,
     qlgate32.DataError),
    ("no credit", lambda c: qlgate32.Client("poor", "poor-pass", host=c.host, port=c.port)
     .send("27820000111", "x"), 25, qlgate32.CreditError),
]


class _Target:
    def __init__(self, sim, client):
        self.host, self.port, self.client = sim.host, sim.port, client


@pytest.fixture
def poor_sim():
    with start_simulator("--account", "poor:poor-pass:0") as simulator:
        yield simulator


@pytest.mark.parametrize("name,call,code,kind", GATEWAY_REFUSALS,
                         ids=[c[0] for c in GATEWAY_REFUSALS])
def test_a_gateway_refusal_raises_its_kind(poor_sim, name, call, code, kind) -> None:
    client = qlgate32.Client(*ACCOUNT, host=poor_sim.host, port=poor_sim.port)
    with pytest.raises(kind) as refused:
        call(_Target(poor_sim, client))
    assert type(refused.value) is kind
    assert refused.value.code == code
    assert refused.value.text
    assert not refused.value.may_have_been_sent


def test_a_failed_exchange_raises_transport_error_with_the_platform_code() -> None:
    client = qlgate32.Client(*ACCOUNT, host="127.0.0.1", port=closed_port())
    for call in (client.credits, lambda: client.send("27820000111", "x"), client.inbox):
        with pytest.raises(qlgate32.TransportError) as failed:
            call()
        assert failed.value.code == 12029  # cannot connect
        assert failed.value.may_have_been_sent is False  # nothing went out


def test_an_http_error_raises_transport_error_with_the_status() -> None:
    with start_simulator("--fail-status", "503") as sim:
        client = qlgate32.Client(*ACCOUNT, host=sim.host, port=sim.port)
        with pytest.raises(qlgate32.TransportError) as failed:
            client.report(1)
        assert failed.value.code == 503


# Refusals before anything is sent: against a closed port, so a request
# that went out would raise GatewayError instead.
LONG = "x" * 161
REQUEST_REFUSALS: List[tuple] = [
    ("no server chosen", dict(server_id=None), lambda c: c.credits(), -7),
    ("server id 10", dict(server_id=10), lambda c: c.credits(), -7),
    ("text over 160 bytes", {}, lambda c: c.send("27820000111", LONG), None),
    ("text over 160 bytes in UTF-8", {}, lambda c: c.send("27820000111", "é" * 81), None),
    ("empty text", {}, lambda c: c.send("27820000111", ""), 1208),
    ("empty batch text", {}, lambda c: c.send_batch([("27820000111", "")]), -1),
    ("no recipients", {}, lambda c: c.send([], "x"), None),
    ("empty recipient", {}, lambda c: c.send("27820000111,", "x"), None),
    ("empty batch", {}, lambda c: c.send_batch([]), None),
    ("batch number over 20", {}, lambda c: c.send_batch([("2" * 21, "x")]), None),
    ("sender over 255", {}, lambda c: c.send("1", "x", sender="s" * 256), None),
    ("send time before 1970", {}, lambda c: c.send("1", "x", at=dt.datetime(1969, 1, 1)), -8),
    ("report of batch 0", {}, lambda c: c.report(0), None),
    ("batch id over 32 bits", {}, lambda c: c.report(2**31), None),
    ("zero in a text", {}, lambda c: c.send("1", "a\0b"), None),
    ("lone surrogate in a text", {}, lambda c: c.send("1", "a\ud800"), None),
    ("stop_dup_id 0", {}, lambda c: c.send("1", "x", stop_dup_id=0), -10),
    ("batch stop_dup_id 0", {}, lambda c: c.send_batch([("1", "x")], stop_dup_id=0), -10),
    ("stop_dup_id over 32 bits", {}, lambda c: c.send("1", "x", stop_dup_id=2**32), None),
    ("negative stop_dup_id", {}, lambda c: c.send("1", "x", stop_dup_id=-1), None),
    ("max_parts over 32 bits", {}, lambda c: c.send("1", "x", max_parts=2**31), None),
]


@pytest.mark.parametrize("name,settings,call,code", REQUEST_REFUSALS,
                         ids=[c[0] for c in REQUEST_REFUSALS])
def test_a_refusal_before_sending_raises_request_error(
    name: str, settings: dict, call: Callable, code
) -> None:
    options = dict(host="127.0.0.1", port=closed_port())
    options.update(settings)
    if "server_id" in settings:
        del options["host"]
    client = qlgate32.Client(*ACCOUNT, **options)
    with pytest.raises(qlgate32.RequestError) as refused:
        call(client)
    assert refused.value.code == code
    assert refused.value.text


@pytest.mark.parametrize(
    "settings",
    [dict(user="u" * 161), dict(password="p" * 161), dict(host="h" * 256),
     dict(proxy="p" * 256 + ":8080"), dict(proxy="127.0.0.1:3128", proxy_user="u" * 256)],
    ids=["user", "password", "host", "proxy host", "proxy user"],
)
def test_a_setting_too_long_for_its_field_is_refused_at_once(settings: dict) -> None:
    options = dict(user="demo", password="x", host="127.0.0.1")
    options.update(settings)
    with pytest.raises(qlgate32.RequestError):
        qlgate32.Client(options.pop("user"), options.pop("password"), **options)


def test_a_proxy_that_is_not_host_and_port_is_refused() -> None:
    for proxy in ("localhost", "localhost:", ":3128", "localhost:70000"):
        with pytest.raises(ValueError):
            qlgate32.Client(*ACCOUNT, server_id=2, proxy=proxy)


def test_a_proxy_is_used_for_the_request() -> None:
    # Nothing listens at the proxy: the call fails there, not at the host.
    client = qlgate32.Client(*ACCOUNT, host="127.0.0.1", port=5567,
                             proxy=f"127.0.0.1:{closed_port()}")
    with pytest.raises(qlgate32.TransportError) as failed:
        client.credits()
    assert failed.value.code == 12029

