"""The ctypes records against the layout the C compiler gives qlgate32.h."""

from __future__ import annotations

import ctypes
from typing import Any, Dict

import pytest

from qlgate32 import _native


def test_the_layout_is_of_this_interpreters_bitness(c_layout: Dict[str, Any]) -> None:
    assert c_layout["pointer_size"] == ctypes.sizeof(ctypes.c_void_p)
    assert sorted(c_layout["records"]) == sorted(r.__name__ for r in _native.RECORDS)


@pytest.mark.parametrize("record", _native.RECORDS, ids=lambda r: r.__name__)
def test_every_field_has_the_c_name_offset_and_size(
    record: type, c_layout: Dict[str, Any]
) -> None:
    c_record = c_layout["records"][record.__name__]
    assert ctypes.sizeof(record) == c_record["size"]
    ours = [
        (name, getattr(record, name).offset, getattr(record, name).size)
        for name, _ in record._fields_
    ]
    theirs = [(f["name"], f["offset"], f["size"]) for f in c_record["fields"]]
    assert ours == theirs


@pytest.mark.parametrize("name", ["SMSAPI_RESPONSE", "SMSAPI_NETWORKCONFIGURATION",
                                  "SMSAPI_ACCOUNTINFO", "SMSAPI_MESSAGEINFO",
                                  "SMSAPI_BATCHITEM", "SMSAPI_BATCHINFO"])
def test_the_header_writes_out_all_its_padding(name: str, c_layout: Dict[str, Any]) -> None:
    # Each field starts where the one before it ends, and the last one ends
    # the record: no byte of it is padding that the compiler adds unnamed.
    record = c_layout["records"][name]
    end = 0
    for field in record["fields"]:
        assert field["offset"] == end, field["name"]
        end += field["size"]
    assert end == record["size"]


def test_the_library_takes_each_record_by_its_size() -> None:
    for record in _native.RECORDS:
        if record is not _native.SMSAPI_BATCHITEM:  # no defaults of its own
            _native.initialize(record())
