#!/usr/bin/env python3
"""Faults that check_layout.py must find: each case changes one file of a
correct set (the two modules, the header) and expects the check to fail
with a line naming the fault.

    test_check_layout.py LAYOUT_32.json LAYOUT_64.json API.md qlgate32.h
"""

from __future__ import annotations

import contextlib
import io
import os
import sys
import tempfile
import unittest
from typing import Dict, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_layout  # noqa: E402

LAYOUT_32 = LAYOUT_64 = API = HEADER = ""

# (what, file changed, old text, new text, a text the report must contain)
CASES = [
    ("a Declare with an argument fewer", "qlgate32.bas",
     'Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As '
     'SMSAPI_ACCOUNTINFO, ByVal batch_id As Long, ByRef response As SMSAPI_RESPONSE)',
     'Lib "qlgate64.dll" (ByRef network As SMSAPI_NETWORKCONFIGURATION, ByRef account As '
     'SMSAPI_ACCOUNTINFO, ByVal batch_id As Long)', "VBA 64-bit: Declare smsapi_getreport"),
    ("a parameter renamed in the header", "qlgate32.h", "int32_t batch_id, SMSAPI_RESPONSE*",
     "int32_t report_id, SMSAPI_RESPONSE*", "VB6: Declare smsapi_getreport"),
    ("a new export in the header", "qlgate32.h", "#ifdef __cplusplus\n}",
     "SMSAPI_API SMSAPI_RESULT SMSAPI_CALL smsapi_cancel(int32_t batch_id);\n"
     "#ifdef __cplusplus\n}", "the header's exports"),
    ("a padding member left out", "qlgate32.bas", "    padding_20(0 To 3) As Byte\r\n", "",
     "SMSAPI_RESPONSE is"),
    ("a constant of the header with another value", "qlgate32.bas",
     "SMSAPI_ERR_PROXY_TOO_LONG As Long = 122", "SMSAPI_ERR_PROXY_TOO_LONG As Long = 123",
     "SMSAPI_ERR_PROXY_TOO_LONG is 123"),
    ("a call with an argument fewer", "qlgate32sms.bas",
     "smsapi_getreport(mNetwork, mAccount, batchId, response)",
     "smsapi_getreport(mNetwork, batchId, response)", "calls smsapi_getreport with 3"),
    ("a record initialised with another's size", "qlgate32sms.bas",
     "smsapi_initialize_defaults message, SMSAPI_MESSAGEINFO_SIZE",
     "smsapi_initialize_defaults message, SMSAPI_BATCHINFO_SIZE",
     "initialises message (SMSAPI_MESSAGEINFO) with SMSAPI_BATCHINFO_SIZE"),
    ("a Declare in the helper module", "qlgate32sms.bas", "Option Explicit\r\n",
     "Option Explicit\r\nPrivate Declare Function smsapi_getinbox Lib \"qlgate32_stdcall.dll\" "
     "(ByVal last_retrieved_id As Long) As Byte\r\n", "qlgate32sms.bas declares smsapi_getinbox"),
    ("a record declared again in the helper module", "qlgate32sms.bas", "Public Type SmsDelivery",
     "Public Type SMSAPI_BATCHITEM\r\n    msisdn(0 To 20) As Byte\r\nEnd Type\r\n\r\n"
     "Public Type SmsDelivery", "qlgate32sms.bas declares the record SMSAPI_BATCHITEM"),
    ("two modules of one name", "qlgate32sms.bas", 'VB_Name = "qlgate32Sms"',
     'VB_Name = "qlgate32"', "a VB_Name of its own"),
    ("LF line ends in the helper module", "qlgate32sms.bas", "\r\n", "\n",
     "qlgate32sms.bas: "),
    ("a letter of the GSM-7 alphabet changed", "qlgate32sms.bas", " 00FC 00E0\"", " 00FC 00E1\"",
     "GSM_BASIC is not"),
    ("a character left out of the extension table", "qlgate32sms.bas", " 007C 20AC\"", " 007C\"",
     "GSM_EXTENSION is not"),
    ("a Windows-1252 entry changed", "qlgate32sms.bas", " 0153 009D", " 0153 0000",
     "CP1252_HIGH is not"),
    ("a part size changed", "qlgate32sms.bas", "UCS2_CONCAT_PART As Long = 67",
     "UCS2_CONCAT_PART As Long = 66", "UCS2_CONCAT_PART is not 67"),
    ("no parts count", "qlgate32sms.bas", "Public Function SmsCountParts(",
     "Public Function SmsCountPart(", "no one SmsCountParts"),
]


class CheckLayoutFaults(unittest.TestCase):
    def run_check(self, directory: str) -> Tuple[int, str]:
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            rc = check_layout.main([os.path.join(directory, "qlgate32.bas"), LAYOUT_32, LAYOUT_64,
                                    API, os.path.join(directory, "qlgate32.h"),
                                    os.path.join(directory, "qlgate32sms.bas")])
        return rc, out.getvalue()

    def files(self, directory: str) -> Dict[str, bytes]:
        sources = {"qlgate32.bas": os.path.join(HERE, "qlgate32.bas"),
                   "qlgate32sms.bas": os.path.join(HERE, "qlgate32sms.bas"), "qlgate32.h": HEADER}
        contents = {}
        for name, path in sources.items():
            with open(path, "rb") as source:
                contents[name] = source.read()
        return contents

    def write(self, directory: str, contents: Dict[str, bytes]) -> None:
        for name, data in contents.items():
            with open(os.path.join(directory, name), "wb") as target:
                target.write(data)

    def test_the_modules_pass(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            self.write(directory, self.files(directory))
            rc, out = self.run_check(directory)
            self.assertEqual(rc, 0, out)

    def test_each_fault_is_found(self) -> None:
        for what, file, old, new, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as directory:
                contents = self.files(directory)
                text = contents[file].decode("utf-8")
                self.assertIn(old, text, "the case no longer matches the file")
                contents[file] = text.replace(old, new).encode("utf-8")
                self.write(directory, contents)
                rc, out = self.run_check(directory)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    LAYOUT_32, LAYOUT_64, API, HEADER = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
