"""The C records and the six exports, through ctypes.

The records follow the C header field by field, padding included, for the
interpreter's pointer size: the 32-bit layout of qlgate32.dll and the i386
library, or the 64-bit layout of qlgate64.dll and the x86_64 library.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import List, Optional, Tuple, Type

POINTER_SIZE = ctypes.sizeof(ctypes.c_void_p)
_WIDE = POINTER_SIZE == 8

_Fields = List[Tuple[str, type]]


def _padding(name: str, size: int) -> Tuple[str, type]:
    return (name, ctypes.c_ubyte * size)


def _only_wide(*fields: Tuple[str, type]) -> _Fields:
    return list(fields) if _WIDE else []


class SMSAPI_RESPONSE(ctypes.Structure):
    _fields_: _Fields = (
        [("buffer_size", ctypes.c_int32)]
        + _only_wide(_padding("padding_4", 4))
        + [("buffer", ctypes.c_void_p), ("result_code", ctypes.c_int32)]
        + _only_wide(_padding("padding_20", 4))
    )


class SMSAPI_NETWORKCONFIGURATION(ctypes.Structure):
    _fields_: _Fields = [
        ("reserved_flag", ctypes.c_ubyte),
        ("use_https", ctypes.c_ubyte),
        _padding("padding_2", POINTER_SIZE - 2),
        ("window", ctypes.c_void_p),
        ("access_type", ctypes.c_int32),
        ("server_port", ctypes.c_int32),
        ("proxy_port", ctypes.c_int32),
        ("proxy_host", ctypes.c_char * 256),
        ("proxy_username", ctypes.c_char * 256),
        ("proxy_password", ctypes.c_char * 256),
    ] + _only_wide(_padding("padding_796", 4))


class SMSAPI_ACCOUNTINFO(ctypes.Structure):
    _fields_: _Fields = [
        ("username", ctypes.c_char * 161),
        ("password", ctypes.c_char * 161),
        _padding("padding_322", 2),
        ("server_id", ctypes.c_int32),
        ("custom_host", ctypes.c_char * 256),
    ]


class SMSAPI_MESSAGEINFO(ctypes.Structure):
    _fields_: _Fields = [
        ("msisdn", ctypes.c_char_p),
        ("message", ctypes.c_char * 161),
        ("sender", ctypes.c_char * 256),
        ("allow_concat_text_sms", ctypes.c_ubyte),
        _padding("padding_426" if _WIDE else "padding_422", 2),
        ("concat_text_sms_max_parts", ctypes.c_int32),
        ("scheduled", ctypes.c_ubyte),
        ("send_time", ctypes.c_char * 15),
        ("msg_class", ctypes.c_int32),
        ("stop_dup_id", ctypes.c_uint32),
    ]


class SMSAPI_BATCHITEM(ctypes.Structure):
    _fields_: _Fields = [
        ("msisdn", ctypes.c_char * 21),
        ("message", ctypes.c_char * 161),
    ]


class SMSAPI_BATCHINFO(ctypes.Structure):
    _fields_: _Fields = [
        ("items", ctypes.POINTER(SMSAPI_BATCHITEM)),
        ("item_count", ctypes.c_int32),
        ("sender", ctypes.c_char * 256),
        ("scheduled", ctypes.c_ubyte),
        ("send_time", ctypes.c_char * 15),
        ("msg_class", ctypes.c_int32),
        ("stop_dup_id", ctypes.c_uint32),
    ] + _only_wide(_padding("padding_292", 4))


RECORDS: Tuple[Type[ctypes.Structure], ...] = (
    SMSAPI_RESPONSE,
    SMSAPI_NETWORKCONFIGURATION,
    SMSAPI_ACCOUNTINFO,
    SMSAPI_MESSAGEINFO,
    SMSAPI_BATCHITEM,
    SMSAPI_BATCHINFO,
)


def default_library_name() -> str:
    """The library's file name for this interpreter's OS and bitness."""
    if sys.platform == "win32":
        return "qlgate64.dll" if _WIDE else "qlgate32.dll"
    return "libqlgate32.so.1"


def library_path() -> str:
    """QLGATE32_LIBRARY when set, else the library's name for the loader to find."""
    return os.environ.get("QLGATE32_LIBRARY") or default_library_name()


_P = ctypes.POINTER
_NET = _P(SMSAPI_NETWORKCONFIGURATION)
_ACC = _P(SMSAPI_ACCOUNTINFO)
_RSP = _P(SMSAPI_RESPONSE)
_SIGNATURES = {
    "smsapi_initialize_defaults": [ctypes.c_void_p, ctypes.c_int32],
    "smsapi_getcredits": [_NET, _ACC, _RSP],
    "smsapi_sendsms": [_NET, _ACC, _P(SMSAPI_MESSAGEINFO), _RSP],
    "smsapi_sendbatch": [_NET, _ACC, _P(SMSAPI_BATCHINFO), _RSP],
    "smsapi_getreport": [_NET, _ACC, ctypes.c_int32, _RSP],
    "smsapi_getinbox": [_NET, _ACC, ctypes.c_int32, _RSP],
}

_library: Optional[ctypes.CDLL] = None
_lock = threading.Lock()


def library() -> ctypes.CDLL:
    """The loaded library (cdecl exports), loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            loaded = ctypes.CDLL(library_path())
            for name, argtypes in _SIGNATURES.items():
                function = getattr(loaded, name)
                function.argtypes = argtypes
                function.restype = ctypes.c_ubyte  # the one-byte truth value
            _library = loaded
        return _library


def initialize(record: ctypes.Structure) -> None:
    """Fills a record with the library's defaults (its size tells which)."""
    if not library().smsapi_initialize_defaults(ctypes.byref(record), ctypes.sizeof(record)):
        raise RuntimeError(
            f"{library_path()} refused a {type(record).__name__} of {ctypes.sizeof(record)} "
            f"bytes: it is not a {POINTER_SIZE * 8}-bit qlgate32 library"
        )
