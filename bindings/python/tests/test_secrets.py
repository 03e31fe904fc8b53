"""What the package shows of a call: the qlgate32 logger and the reprs,
which never carry a password, a number or a message text."""

from __future__ import annotations

import ctypes
import logging
import urllib.parse
from typing import Iterator, List, Type

import pytest

import qlgate32
from qlgate32 import _native

from conftest import Simulator, start_simulator

USER = "logger"
PASSWORD = "Zq8-pass&word"
PROXY_PASSWORD = "Proxy-Zq9-word"
NUMBERS = ["27820000123", "27820000456"]
TEXT = "Very private words"
SECRETS = [PASSWORD, urllib.parse.quote(PASSWORD, safe=""), PROXY_PASSWORD, TEXT, *NUMBERS]


@pytest.fixture
def logged_sim() -> Iterator[Simulator]:
    with start_simulator("--account", f"{USER}:{PASSWORD}:100") as simulator:
        yield simulator


def _shown(records: List[logging.LogRecord]) -> str:
    return "\n".join(record.getMessage() for record in records)


def test_each_call_is_logged_without_its_secrets(
    logged_sim: Simulator, caplog: pytest.LogCaptureFixture
) -> None:
    client = qlgate32.Client(USER, PASSWORD, host=logged_sim.host, port=logged_sim.port)
    with caplog.at_level(logging.DEBUG, logger="qlgate32"):
        client.credits()
        submission = client.send(NUMBERS, TEXT, stop_dup_id=4242)
        client.send_batch([(NUMBERS[0], TEXT)])
        client.report(submission.batch_id)
        client.inbox()
        with pytest.raises(qlgate32.AuthenticationError):
            qlgate32.Client(USER, "wrong", host=logged_sim.host, port=logged_sim.port).credits()
    records = [r for r in caplog.records if r.name == "qlgate32"]
    assert all(r.levelno == logging.DEBUG for r in records)
    lines = _shown(records).splitlines()
    where = f"{logged_sim.host}:{logged_sim.port}"
    assert [line.split(" ", 1)[0] for line in lines] == [
        "smsapi_getcredits", "smsapi_sendsms", "smsapi_sendbatch", "smsapi_getreport",
        "smsapi_getinbox", "smsapi_getcredits"]
    assert all(f" {where}" in line and ": result 200, returned " in line for line in lines)
    assert "stop_dup_id 4242" in lines[1]
    for secret in SECRETS:
        assert secret not in _shown(records)


def test_a_failed_call_through_a_proxy_is_logged_without_its_password(
    caplog: pytest.LogCaptureFixture,
) -> None:
    client = qlgate32.Client(USER, PASSWORD, host="127.0.0.1", port=5567, proxy="127.0.0.1:1",
                             proxy_user="pu", proxy_password=PROXY_PASSWORD)
    with caplog.at_level(logging.DEBUG, logger="qlgate32"):
        with pytest.raises(qlgate32.TransportError) as failed:
            client.send(NUMBERS, TEXT)
    shown = _shown(caplog.records)
    assert "smsapi_sendsms 127.0.0.1:5567 via 127.0.0.1:1" in shown
    assert "result 12029" in shown
    for secret in SECRETS:
        assert secret not in shown
        assert secret not in str(failed.value) and secret not in repr(failed.value)


def test_nothing_is_logged_unless_asked(
    logged_sim: Simulator, caplog: pytest.LogCaptureFixture
) -> None:
    client = qlgate32.Client(USER, PASSWORD, host=logged_sim.host, port=logged_sim.port)
    with caplog.at_level(logging.INFO, logger="qlgate32"):
        client.credits()
    assert not [r for r in caplog.records if r.name == "qlgate32"]


CLIENTS = [
    ("custom host", dict(host="gw.example", port=5567)),
    ("server and proxy", dict(server_id=qlgate32.Server.UK, proxy="proxy.example:3128",
                              proxy_user="pu", proxy_password=PROXY_PASSWORD)),
    ("https", dict(host="gw.example", https=True)),
]


@pytest.mark.parametrize("settings", [c[1] for c in CLIENTS], ids=[c[0] for c in CLIENTS])
def test_a_client_shows_no_password(settings: dict) -> None:
    client = qlgate32.Client(USER, PASSWORD, **settings)
    shown = repr(client)
    assert shown.startswith(f"Client(user={USER!r}, ")
    # Not even through its attributes, as a debugger or pprint shows them.
    for secret in (PASSWORD, PROXY_PASSWORD):
        assert secret not in shown
        assert secret not in repr(vars(client))
    assert "gw.example" in shown or "Server.UK" in shown


def test_the_records_passwords_are_wiped_after_each_call(
    logged_sim: Simulator, monkeypatch: pytest.MonkeyPatch
) -> None:
    made: List[ctypes.Structure] = []

    def kept(record: Type[ctypes.Structure]) -> Type[ctypes.Structure]:
        class Kept(record):  # type: ignore[valid-type, misc]
            def __init__(self) -> None:
                super().__init__()
                made.append(self)

        return Kept

    monkeypatch.setattr(_native, "SMSAPI_ACCOUNTINFO", kept(_native.SMSAPI_ACCOUNTINFO))
    monkeypatch.setattr(_native, "SMSAPI_NETWORKCONFIGURATION",
                        kept(_native.SMSAPI_NETWORKCONFIGURATION))
    proxied = dict(proxy="127.0.0.1:1", proxy_user="pu", proxy_password=PROXY_PASSWORD)
    client = qlgate32.Client(USER, PASSWORD, host=logged_sim.host, port=logged_sim.port)
    client.credits()
    with pytest.raises(qlgate32.TransportError):
        qlgate32.Client(USER, PASSWORD, host="127.0.0.1", **proxied).credits()
    with pytest.raises(qlgate32.RequestError):  # refused after the password went in
        qlgate32.Client(USER, PASSWORD, host="h" * 256)
    assert len(made) >= 6
    for record in made:
        field = getattr(type(record), "password", None) or type(record).proxy_password
        assert bytes(record)[field.offset:field.offset + field.size] == bytes(field.size)
