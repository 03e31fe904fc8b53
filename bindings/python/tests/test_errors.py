"""The package's errors as a program meets them: across processes, copied,
and when the library itself is missing or wrong."""

from __future__ import annotations

import copy
import ctypes.util
import decimal
import pickle
import re
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Callable, List, Optional

import pytest

import qlgate32
from qlgate32 import _errors, _native

from conftest import ACCOUNT, Simulator, run_tool

ERRORS = [
    qlgate32.RequestError(None, "the text takes 161 bytes in UTF-8; its field holds 160"),
    qlgate32.RequestError(-7, "no valid server", stop_dup_id=7),
    qlgate32.GatewayError(23, "Authentication failure - check your username and password"),
    qlgate32.AuthenticationError(23, "Authentication failure - check your username and password"),
    qlgate32.DataError(24, "Data validation failed. msisdn '12ab' is not a number"),
    qlgate32.CreditError(25, "You do not have sufficient credits"),
    qlgate32.RefusedError(99, "Undefined status 99."),
    qlgate32.TransportError(12152, "(12152): Please ensure you are connected to the Internet.",
                            may_have_been_sent=True, stop_dup_id=3000000000),
    qlgate32.ReplyError(200, "unexpected reply: <html>"),
    qlgate32.LibraryError(None, "cannot load the qlgate32 library"),
]
COPIES: List[Callable[[qlgate32.QlgateError], object]] = [
    lambda e: pickle.loads(pickle.dumps(e)),
    copy.copy,
    copy.deepcopy,
]


def _seen(error: qlgate32.QlgateError) -> tuple:
    return (error.code, error.text, error.may_have_been_sent, error.stop_dup_id, str(error))


@pytest.mark.parametrize("error", ERRORS, ids=lambda e: f"{type(e).__name__}({e.code})")
@pytest.mark.parametrize("make_copy", COPIES, ids=["pickle", "copy", "deepcopy"])
def test_an_error_survives_pickle_and_copy(
    error: qlgate32.QlgateError, make_copy: Callable[[qlgate32.QlgateError], object]
) -> None:
    again = make_copy(error)
    assert type(again) is type(error)
    assert isinstance(again, qlgate32.QlgateError)
    assert _seen(again) == _seen(error)


KINDS = [
    (qlgate32.AuthenticationError, qlgate32.RefusedError),
    (qlgate32.DataError, qlgate32.RefusedError),
    (qlgate32.CreditError, qlgate32.RefusedError),
    (qlgate32.RefusedError, qlgate32.GatewayError),
    (qlgate32.TransportError, qlgate32.GatewayError),
    (qlgate32.ReplyError, qlgate32.GatewayError),
]


@pytest.mark.parametrize("kind,parent", KINDS, ids=[k[0].__name__ for k in KINDS])
def test_each_kind_is_still_caught_as_gateway_error(kind: type, parent: type) -> None:
    # A program written against the one GatewayError keeps catching all of them.
    assert issubclass(kind, parent)
    with pytest.raises(qlgate32.GatewayError):
        raise kind(1, "x")


def test_the_message_of_an_error_that_may_have_been_sent_says_how_to_send_again() -> None:
    error = qlgate32.TransportError(12002, "(12002): Please ensure you are connected to the "
                                    "Internet.", may_have_been_sent=True, stop_dup_id=42)
    assert str(error).endswith("send it again with stop_dup_id=42)")
    assert "stop_dup_id" not in str(qlgate32.TransportError(12029, "x", stop_dup_id=42))


# Whether a failed exchange may have left the request at the gateway, as the
# qlgate tool advises a re-send.
SENT = "Out of memory after the request was sent: the gateway may have received it."
NOT_SENT = "Out of memory: the request was not sent."
MAY_HAVE_BEEN_SENT = [
    (12002, "(12002): ...", True),  # time-out
    (12030, "(12030): ...", True),  # broke off
    (12031, "(12031): ...", True),  # reset
    (12152, "(12152): ...", True),  # no HTTP answer
    (14, SENT, True),
    (14, NOT_SENT, False),
    (12029, "(12029): ...", False),  # never connected
    (12007, "(12007): ...", False),  # no such host
    (4, "(4): ...", False),  # no descriptor left
    (503, "(503): ...", False),  # the gateway's HTTP error
    (1610, "(1610): ...", False),
    (-7, "Invalid Server ID. Only use value from type QLON_SERVER", False),
]


@pytest.mark.parametrize("code,text,expected", MAY_HAVE_BEEN_SENT,
                         ids=[f"{c[0]}-{c[2]}" for c in MAY_HAVE_BEEN_SENT])
def test_which_failures_may_have_reached_the_gateway(code: int, text: str, expected: bool) -> None:
    assert _errors.may_have_been_sent(code, text) is expected


REPOSITORY = Path(__file__).resolve().parents[3]


def test_the_rule_is_the_tools_own() -> None:
    # The codes the tool's re-send advice names, by their constants' values
    # in the library's header: a code added there must be added here.
    advice = (REPOSITORY / "tools/cli/cli_resend.cpp").read_text(encoding="utf-8")
    rule = advice[advice.index("bool after_sending("):]
    rule = rule[: rule.index("\n}\n")]
    names = re.findall(r"case net::(k\w+):", rule)
    header = (REPOSITORY / "src/platform/internet.h").read_text(encoding="utf-8")
    values = {name: int(re.search(rf"\b{name} = (\d+);", header).group(1))  # type: ignore
              for name in names}
    assert names and set(values.values()) == _errors.AFTER_SENDING
    assert "kOutOfMemorySent" in rule
    messages = (REPOSITORY / "src/requests/result_messages.h").read_text(encoding="utf-8")
    assert "net::kErrorOutOfMemory" in messages
    assert re.search(r"\bkErrorOutOfMemory = (\d+);", header).group(1) == "14"  # type: ignore
    assert f'"{_errors.OUT_OF_MEMORY_SENT}"' in " ".join(messages.split())


def _credits(host: str, port: int, password: str) -> decimal.Decimal:
    return qlgate32.Client(ACCOUNT[0], password, host=host, port=port).credits()


def test_a_process_pool_worker_hands_its_gateway_error_to_the_parent(sim: Simulator) -> None:
    with ProcessPoolExecutor(max_workers=1) as pool:
        assert pool.submit(_credits, sim.host, sim.port, ACCOUNT[1]).result() == 5000
        refused = pool.submit(_credits, sim.host, sim.port, "wrong")
        with pytest.raises(qlgate32.GatewayError) as failed:
            refused.result()
    assert failed.value.code == 23


@pytest.fixture
def unloaded(monkeypatch: pytest.MonkeyPatch) -> pytest.MonkeyPatch:
    """The library as not yet loaded; the one loaded is back afterwards."""
    monkeypatch.setattr(_native, "_library", None)
    return monkeypatch


def test_a_missing_library_names_the_file_and_the_variable(
    unloaded: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    missing = tmp_path / "libqlgate32.so.1"
    unloaded.setenv("QLGATE32_LIBRARY", str(missing))
    with pytest.raises(qlgate32.LibraryError) as failed:
        qlgate32.Client(*ACCOUNT, host="127.0.0.1")
    assert str(missing) in failed.value.text
    assert "QLGATE32_LIBRARY" in failed.value.text


def test_a_library_that_is_not_qlgate32_is_named(unloaded: pytest.MonkeyPatch) -> None:
    other = ctypes.util.find_library("m")
    assert other, "the C maths library is not found"
    unloaded.setenv("QLGATE32_LIBRARY", other)
    with pytest.raises(qlgate32.LibraryError) as failed:
        qlgate32.Client(*ACCOUNT, host="127.0.0.1")
    assert f"{other} is not a qlgate32 library" in failed.value.text
    assert "QLGATE32_LIBRARY" in failed.value.text


PACKAGE = r"C:\Python311\Lib\site-packages\qlgate32"
POSIX_PACKAGE = "/usr/lib/python3/dist-packages/qlgate32"
CANDIDATES = [
    ("the variable, alone", {"QLGATE32_LIBRARY": "/opt/q/libq.so"}, "linux", True, None,
     ["/opt/q/libq.so"]),
    ("the variable on Windows", {"QLGATE32_LIBRARY": r"D:\q.dll"}, "win32", True,
     r"C:\app\run.py", [r"D:\q.dll"]),
    ("elsewhere the package's own, then the loader's search", {}, "linux", True,
     "/home/u/run.py", [POSIX_PACKAGE + "/libqlgate32.so.1", "libqlgate32.so.1"]),
    ("64-bit Windows: package, script, system", {}, "win32", True, r"C:\app\run.py",
     [PACKAGE + r"\qlgate64.dll", r"C:\app\qlgate64.dll", "qlgate64.dll"]),
    ("32-bit Windows without a script", {}, "win32", False, None,
     [PACKAGE + r"\qlgate32.dll", "qlgate32.dll"]),
    ("a script in the package's folder, once", {}, "win32", False, PACKAGE + r"\x.py",
     [PACKAGE + r"\qlgate32.dll", "qlgate32.dll"]),
]


@pytest.mark.parametrize(
    "environment,platform,wide,script,expected",
    [c[1:] for c in CANDIDATES],
    ids=[c[0] for c in CANDIDATES],
)
def test_the_files_tried_for_the_library(
    environment: dict, platform: str, wide: bool, script: Optional[str], expected: List[str]
) -> None:
    package = PACKAGE if platform == "win32" else POSIX_PACKAGE
    assert _native.library_candidates(environment, platform, wide, package, script) == expected


FINAL = [11, 22, 23, 24, 25, 29, 31, 33, 40, 50, 51, 52, 53, 54, 57]
NOT_FINAL = [-1, 0, 1, 10, 12, 21, 34, 55, 60, 61, 62, 64, 70, 71]


@pytest.mark.parametrize("status", FINAL + NOT_FINAL)
def test_which_delivery_states_are_final(status: int) -> None:
    assert qlgate32.is_final(status) is (status in FINAL)


def test_every_delivery_state_has_its_final_test() -> None:
    final = {11, *range(22, 34), 40, *range(50, 55), 57}  # the table of docs/api.md
    for state in qlgate32.DeliveryState:
        assert state.is_final is qlgate32.is_final(state) is (state in final), state


def test_the_delivery_states_are_the_gateways_named_statuses() -> None:
    # Every code the tool knows a text for, and no other (-1 has the empty text).
    named = set()
    for code in range(0, 72):
        text = run_tool("status", str(code))["text"]
        if text != f"Undefined status {code}.":
            named.add(code)
    assert named == {int(state) for state in qlgate32.DeliveryState}
