"""The C records and the six exports, through ctypes.

The records follow the C header field by field, padding included, for the
interpreter's pointer size: the 32-bit layout of qlgate32.dll and the i386
library, or the 64-bit layout of qlgate64.dll and the x86_64 library.
"""

from __future__ import annotations

import ctypes
import ntpath
import os
import posixpath
import sys
import threading
from typing import Any, List, Mapping, Optional, Tuple, Type

from ._errors import LibraryError

POINTER_SIZE = ctypes.sizeof(ctypes.c_void_p)
_WIDE = POINTER_SIZE == 8

# ctypes' field types (POINTER(...) among them) have no common static type.
_Fields = List[Tuple[str, Any]]


def _padding(name: str, size: int) -> Tuple[str, Any]:
    return (name, ctypes.c_ubyte * size)


def _only_wide(*fields: Tuple[str, Any]) -> _Fields:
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


ENVIRONMENT_VARIABLE = "QLGATE32_LIBRARY"


def default_library_name(platform: str = sys.platform, wide: bool = _WIDE) -> str:
    """The library's file name for an OS and bitness (default: this interpreter's)."""
    if platform == "win32":
        return "qlgate64.dll" if wide else "qlgate32.dll"
    return "libqlgate32.so.1"


def library_candidates(
    environment: Mapping[str, str],
    platform: str,
    wide: bool,
    package_folder: str,
    script: Optional[str],
) -> List[str]:
    """The files to try, in order: QLGATE32_LIBRARY alone when it is set;
    else the library beside this package (where a platform wheel puts it),
    on Windows then the DLL in the running script's folder, and last the bare
    name, for the loader's own search (a system-installed library).

    Since Python 3.8 a bare DLL name is searched neither beside the script
    nor on PATH, only in the interpreter's and the system's folders: so the
    folders where a user puts the DLL are tried by full path first.
    """
    named = environment.get(ENVIRONMENT_VARIABLE)
    if named:
        return [named]
    name = default_library_name(platform, wide)
    if platform != "win32":
        return [posixpath.join(package_folder, name), name]
    join = ntpath.join
    folders = [package_folder] + ([ntpath.dirname(ntpath.abspath(script))] if script else [])
    candidates: List[str] = []
    for folder in folders:
        path = join(folder, name)
        if path not in candidates:
            candidates.append(path)
    return candidates + [name]


def _main_script() -> Optional[str]:
    main = sys.modules.get("__main__")
    script = getattr(main, "__file__", None)
    return script if isinstance(script, str) else None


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


def _load(path: str) -> ctypes.CDLL:
    loaded = ctypes.CDLL(path)
    for name, argtypes in _SIGNATURES.items():
        try:
            function = getattr(loaded, name)
        except AttributeError:
            raise LibraryError(
                None,
                f"{path} is not a qlgate32 library: it has no {name} "
                f"({ENVIRONMENT_VARIABLE} names the file to load)",
            ) from None
        function.argtypes = argtypes
        function.restype = ctypes.c_ubyte  # the one-byte truth value
    return loaded


def library() -> ctypes.CDLL:
    """The loaded library (cdecl exports), loaded on first use; LibraryError
    names the files tried when none loads."""
    global _library
    with _lock:
        if _library is None:
            candidates = library_candidates(
                os.environ,
                sys.platform,
                _WIDE,
                os.path.dirname(os.path.abspath(__file__)),
                _main_script(),
            )
            failures: List[str] = []
            for n, path in enumerate(candidates):
                # A full path that is not there is no failure worth a load.
                if n + 1 < len(candidates) and not os.path.isfile(path):
                    failures.append(f"{path}: not found")
                    continue
                try:
                    _library = _load(path)
                    break
                except OSError as error:
                    failures.append(f"{path}: {error}")
            else:
                raise LibraryError(
                    None,
                    f"cannot load the qlgate32 library ({'; '.join(failures)}); "
                    f"install it for this {POINTER_SIZE * 8}-bit Python, or set "
                    f"{ENVIRONMENT_VARIABLE} to its file",
                )
        return _library


def initialize(record: ctypes.Structure) -> None:
    """Fills a record with the library's defaults (its size tells which)."""
    if not library().smsapi_initialize_defaults(ctypes.byref(record), ctypes.sizeof(record)):
        raise LibraryError(
            None,
            f"the qlgate32 library refused a {type(record).__name__} of "
            f"{ctypes.sizeof(record)} bytes: it is not a {POINTER_SIZE * 8}-bit qlgate32 "
            f"library ({ENVIRONMENT_VARIABLE} names the file to load)",
        )
