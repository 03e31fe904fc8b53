"""The package's errors as a program meets them: across processes, copied,
and when the library itself is missing or wrong."""

from __future__ import annotations

import copy
import ctypes.util
import decimal
import pickle
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Callable, List, Optional

import pytest

import qlgate32
from qlgate32 import _native

from conftest import ACCOUNT, Simulator

ERRORS = [
    qlgate32.RequestError(None, "the text takes 161 bytes in UTF-8; its field holds 160"),
    qlgate32.RequestError(-7, "no valid server"),
    qlgate32.GatewayError(23, "Authentication failure - check your username and password"),
    qlgate32.LibraryError(None, "cannot load the qlgate32 library"),
]
COPIES: List[Callable[[qlgate32.QlgateError], object]] = [
    lambda e: pickle.loads(pickle.dumps(e)),
    copy.copy,
    copy.deepcopy,
]


@pytest.mark.parametrize("error", ERRORS, ids=lambda e: f"{type(e).__name__}({e.code})")
@pytest.mark.parametrize("make_copy", COPIES, ids=["pickle", "copy", "deepcopy"])
def test_an_error_survives_pickle_and_copy(
    error: qlgate32.QlgateError, make_copy: Callable[[qlgate32.QlgateError], object]
) -> None:
    again = make_copy(error)
    assert type(again) is type(error)
    assert isinstance(again, qlgate32.QlgateError)
    assert (again.code, again.text, str(again)) == (error.code, error.text, str(error))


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
CANDIDATES = [
    ("the variable, alone", {"QLGATE32_LIBRARY": "/opt/q/libq.so"}, "linux", True, None,
     ["/opt/q/libq.so"]),
    ("the variable on Windows", {"QLGATE32_LIBRARY": r"D:\q.dll"}, "win32", True,
     r"C:\app\run.py", [r"D:\q.dll"]),
    ("the loader's search elsewhere", {}, "linux", True, "/home/u/run.py",
     ["libqlgate32.so.1"]),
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
    assert _native.library_candidates(environment, platform, wide, PACKAGE, script) == expected


FINAL = [11, 22, 23, 24, 25, 29, 31, 33, 40, 50, 51, 52, 53, 54, 57]
NOT_FINAL = [-1, 0, 1, 10, 12, 21, 34, 55, 60, 61, 62, 64, 70, 71]


@pytest.mark.parametrize("status", FINAL + NOT_FINAL)
def test_which_delivery_states_are_final(status: int) -> None:
    assert qlgate32.is_final(status) is (status in FINAL)
