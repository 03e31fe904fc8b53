#!/usr/bin/env python3
"""Checks qlgate32.bas against the C layouts, without a VB runtime.

    check_layout.py qlgate32.bas LAYOUT_32.json LAYOUT_64.json API.md

Reads the module as VB6, 32-bit VBA and 64-bit VBA would (#If VBA7 and
#If Win64 evaluated for each), lays out each Type by VB's documented rules
and compares every Type's size and every member's name, offset and size with
the C compiler's layout (qlgate-layout's output of the i386 and the x86_64
build). The rules:

- each member is aligned to the smaller of its size and 4; 64-bit VBA
  aligns its 8-byte members (LongPtr, LongLong) to 8. Both alignments are
  tried for 64-bit VBA: with the padding written out they must agree;
- a String * N member goes to a Declare as N single-byte characters;
- an array member takes its element's alignment; a Type's size is rounded
  up to its largest member alignment.

It also checks the size constants and the six Declares (library, PtrSafe,
ByRef records, ByVal numbers, a Byte result) of each configuration, that
every line ends in CRLF (VB6's and VBA's Import take no other), and that
SmsApiIsFinal's Case list gives the final states of docs/api.md's table.
"""

from __future__ import annotations

import json
import re
import sys
from typing import Dict, List, Set, Tuple

SIZES = {"Byte": 1, "Integer": 2, "Boolean": 2, "Long": 4, "Single": 4, "Double": 8,
         "Currency": 8, "LongLong": 8}

# (name, VBA7, Win64, C layout bitness)
CONFIGURATIONS = [("VB6", False, False, 32), ("VBA 32-bit", True, False, 32),
                  ("VBA 64-bit", True, True, 64)]

EXPORTS = {
    "smsapi_initialize_defaults": ["ByRef record As Any", "ByVal record_size As Long"],
    "smsapi_getcredits": ["ByRef network As SMSAPI_NETWORKCONFIGURATION",
                          "ByRef account As SMSAPI_ACCOUNTINFO",
                          "ByRef response As SMSAPI_RESPONSE"],
    "smsapi_sendsms": ["ByRef network As SMSAPI_NETWORKCONFIGURATION",
                       "ByRef account As SMSAPI_ACCOUNTINFO",
                       "ByRef message As SMSAPI_MESSAGEINFO", "ByRef response As SMSAPI_RESPONSE"],
    "smsapi_sendbatch": ["ByRef network As SMSAPI_NETWORKCONFIGURATION",
                         "ByRef account As SMSAPI_ACCOUNTINFO",
                         "ByRef batch As SMSAPI_BATCHINFO", "ByRef response As SMSAPI_RESPONSE"],
    "smsapi_getreport": ["ByRef network As SMSAPI_NETWORKCONFIGURATION",
                         "ByRef account As SMSAPI_ACCOUNTINFO", "ByVal batch_id As Long",
                         "ByRef response As SMSAPI_RESPONSE"],
    "smsapi_getinbox": ["ByRef network As SMSAPI_NETWORKCONFIGURATION",
                        "ByRef account As SMSAPI_ACCOUNTINFO", "ByVal last_retrieved_id As Long",
                        "ByRef response As SMSAPI_RESPONSE"],
}


def active_lines(source: str, vba7: bool, win64: bool) -> List[str]:
    """The lines that a compiler with these constants sees."""
    constants = {"VBA7": vba7, "WIN64": win64}
    stack: List[Tuple[bool, bool]] = []  # (this branch active, a branch was taken)
    lines = []

    def condition(text: str) -> bool:
        expression = text.strip()
        negate = expression.upper().startswith("NOT ")
        name = expression[4:].strip() if negate else expression
        if name.upper() not in constants:
            raise ValueError(f"unknown constant in #If: {text}")
        return constants[name.upper()] != negate

    for line in source.splitlines():
        stripped = line.strip()
        outer = all(active for active, _ in stack)
        match = re.match(r"#(If|ElseIf)\s+(.+?)\s+Then$", stripped, re.I)
        if match and match.group(1).lower() == "if":
            taken = outer and condition(match.group(2))
            stack.append((taken, taken))
        elif match:
            _, done = stack.pop()
            taken = not done and condition(match.group(2))
            stack.append((taken, done or taken))
        elif re.match(r"#Else$", stripped, re.I):
            _, done = stack.pop()
            stack.append((not done, True))
        elif re.match(r"#End If$", stripped, re.I):
            stack.pop()
        elif outer and all(active for active, _ in stack):
            lines.append(line.split("'", 1)[0].rstrip())
    if stack:
        raise ValueError("#If without #End If")
    return lines


def member_layout(declaration: str, pointer: int, cap: int) -> Tuple[str, int, int]:
    """(name, size, alignment) of one Type member."""
    sizes = dict(SIZES, LongPtr=pointer)
    match = re.match(r"(\w+)\s+As\s+String\s*\*\s*(\d+)$", declaration, re.I)
    if match:
        return match.group(1), int(match.group(2)), 1
    match = re.match(r"(\w+)\s*\(\s*(\d+)\s+To\s+(\d+)\s*\)\s+As\s+(\w+)$", declaration, re.I)
    if match:
        element = sizes[match.group(4)]
        count = int(match.group(3)) - int(match.group(2)) + 1
        return match.group(1), element * count, min(element, cap)
    match = re.match(r"(\w+)\s+As\s+(\w+)$", declaration, re.I)
    if match and match.group(2) in sizes:
        size = sizes[match.group(2)]
        return match.group(1), size, min(size, cap)
    raise ValueError(f"member not understood: {declaration}")


def types(lines: List[str], pointer: int, cap: int) -> Dict[str, dict]:
    """Each Type's size and members (name, offset, size) by VB's rules."""
    result: Dict[str, dict] = {}
    current = None
    for line in lines:
        stripped = line.strip()
        start = re.match(r"(?:Public\s+|Private\s+)?Type\s+(\w+)$", stripped, re.I)
        if start:
            current, offset, widest, fields = start.group(1), 0, 1, []
        elif re.match(r"End Type$", stripped, re.I):
            size = -(-offset // widest) * widest
            result[current] = {"size": size, "fields": fields}
            current = None
        elif current and stripped:
            name, size, alignment = member_layout(stripped, pointer, cap)
            offset = -(-offset // alignment) * alignment
            fields.append({"name": name, "offset": offset, "size": size})
            offset += size
            widest = max(widest, alignment)
    return result


def declares(lines: List[str]) -> Dict[str, dict]:
    found = {}
    pattern = re.compile(r"(?:Public|Private)\s+Declare\s+(PtrSafe\s+)?Function\s+(\w+)\s+Lib\s+"
                         r"\"([^\"]+)\"\s*\((.*)\)\s+As\s+(\w+)$", re.I)
    for line in lines:
        match = pattern.match(line.strip())
        if match:
            found[match.group(2)] = {
                "ptrsafe": bool(match.group(1)), "library": match.group(3),
                "parameters": [p.strip() for p in match.group(4).split(",")],
                "result": match.group(5)}
    return found


def constants(lines: List[str]) -> Dict[str, int]:
    found = {}
    for line in lines:
        match = re.match(r"Public\s+Const\s+(\w+)\s+As\s+Long\s*=\s*(-?\d+)$", line.strip(), re.I)
        if match:
            found[match.group(1)] = int(match.group(2))
    return found


def line_end_problems(data: bytes) -> List[str]:
    lines = data.split(b"\n")
    bare = [n for n, line in enumerate(lines[:-1], 1) if not line.endswith(b"\r")]
    problems = []
    if bare:
        problems.append(f"{len(bare)} lines end in LF alone, the first is line {bare[0]}: "
                        "VB's Import takes CRLF only")
    if any(b"\r" in line[:-1] for line in lines):
        problems.append("a carriage return inside a line")
    if lines[-1]:
        problems.append("the last line has no line end")
    return problems


def numbers(text: str, through: str) -> Set[int]:
    """The numbers a list such as "11, 22 To 33, 57" names."""
    found: Set[int] = set()
    for part in text.split(","):
        bounds = re.split(rf"\s+{through}\s+", part.strip(), flags=re.I)
        found.update(range(int(bounds[0]), int(bounds[-1]) + 1))
    return found


def documented_final_states(api: str) -> Set[int]:
    section = api.split("### Delivery states", 1)[1].split("\n#", 1)[0]
    final: Set[int] = set()
    for row in re.findall(r"^\|([^|]+)\|[^|]+\|\s*yes\s*\|$", section, re.M):
        final |= numbers(row, "to")
    if not final:
        raise ValueError("no final state in docs/api.md's Delivery states table")
    return final


def final_state_problems(lines: List[str], api: str) -> List[str]:
    body = "\n".join(lines)
    function = re.search(r"^Public Function SmsApiIsFinal\(ByVal status As Long\) As Boolean\n"
                         r"    Select Case status\n    Case ([^\n]+)\n        SmsApiIsFinal = True\n"
                         r"    Case Else\n        SmsApiIsFinal = False\n    End Select\n"
                         r"End Function$", body, re.M)
    if not function:
        return ["no SmsApiIsFinal(ByVal status As Long) As Boolean of one Select Case"]
    ours, documented = numbers(function.group(1), "To"), documented_final_states(api)
    if ours != documented:
        return [f"SmsApiIsFinal: final {sorted(ours)}, docs/api.md {sorted(documented)}"]
    return []


def check(source: str, layouts: Dict[int, dict]) -> List[str]:
    problems = []
    for name, vba7, win64, bits in CONFIGURATIONS:
        c = layouts[bits]["records"]
        lines = active_lines(source, vba7, win64)
        pointer = bits // 8
        caps = [4, 8] if win64 else [4]
        for cap in caps:
            ours = types(lines, pointer, cap)
            if sorted(ours) != sorted(c):
                problems.append(f"{name}: Types {sorted(ours)}, C records {sorted(c)}")
            for record in sorted(set(ours) & set(c)):
                if ours[record] != c[record]:
                    problems.append(f"{name} (alignment cap {cap}): {record} is\n  "
                                    f"{ours[record]}\n  C: {c[record]}")
        values = constants(lines)
        for record, layout in c.items():
            if values.get(record + "_SIZE") != layout["size"]:
                problems.append(f"{name}: {record}_SIZE is {values.get(record + '_SIZE')}, "
                                f"C {layout['size']}")
        library = "qlgate64.dll" if win64 else "qlgate32_stdcall.dll"
        found = declares(lines)
        if sorted(found) != sorted(EXPORTS):
            problems.append(f"{name}: Declares {sorted(found)}")
        for export, parameters in EXPORTS.items():
            d = found.get(export)
            if d and (d["library"] != library or d["ptrsafe"] != vba7 or
                      d["parameters"] != parameters or d["result"] != "Byte"):
                problems.append(f"{name}: Declare {export} is {d}")
    return problems


def main(arguments: List[str]) -> int:
    if len(arguments) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[0], "rb") as module:
        data = module.read()
    source = data.decode("utf-8").replace("\r\n", "\n")
    with open(arguments[3], encoding="utf-8") as api:
        documentation = api.read()
    layouts = {}
    for path in arguments[1:3]:
        layout = json.load(open(path, encoding="utf-8"))
        layouts[layout["pointer_size"] * 8] = layout
    if sorted(layouts) != [32, 64]:
        print("need one 32-bit and one 64-bit layout", file=sys.stderr)
        return 2
    problems = check(source, layouts) + line_end_problems(data)
    problems += final_state_problems(source.split("\n"), documentation)
    for problem in problems:
        print(problem)
    print(f"{len(CONFIGURATIONS)} configurations, {len(layouts[32]['records'])} Types each")
    print("1 passed, 0 failed" if not problems else "0 passed, 1 failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
