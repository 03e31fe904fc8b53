#!/usr/bin/env python3
"""Checks qlgate32.bas against the C layouts, without a VB runtime.

    check_layout.py qlgate32.bas LAYOUT_32.json LAYOUT_64.json API.md qlgate32.h [MODULE...]

Reads each module as VB6, 32-bit VBA and 64-bit VBA would (#If VBA7 and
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

The Declares are compared with the exports of qlgate32.h: the six are
declared once in all, in the first module (library, PtrSafe, each parameter's
name, ByRef As the record (As Any for void*) or ByVal As Long, a Byte
result), and no module declares anything else. The records are Types of the
first module only; the other modules' Types are VB's own, never passed to
the DLL. In every module, each call of an export has its number of
arguments, smsapi_initialize_defaults is given the size constant of the
record passed to it, and a constant named as in the header has its value.
It also checks the size constants of each configuration, that every line
ends in CRLF (VB6's and VBA's Import take no other), that the VB_Name of
the modules differ, and that SmsApiIsFinal's Case list gives the final
states of docs/api.md's table. Of the helper's SmsCountParts, which no
runtime here runs, it checks what it counts with: the GSM-7 alphabet, the
extension table, the Windows-1252 table and the part sizes must be those of
the Python package, whose count is tested against the qlgate tool's.
"""

from __future__ import annotations

import json
import os
import re
import sys
from typing import Dict, List, Set, Tuple

# The package's tables, read from the source tree without leaving bytecode in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from qlgate32 import _parts  # noqa: E402

SIZES = {"Byte": 1, "Integer": 2, "Boolean": 2, "Long": 4, "Single": 4, "Double": 8,
         "Currency": 8, "LongLong": 8}

# (name, VBA7, Win64, C layout bitness)
CONFIGURATIONS = [("VB6", False, False, 32), ("VBA 32-bit", True, False, 32),
                  ("VBA 64-bit", True, True, 64)]



def header_exports(header: str) -> Dict[str, List[str]]:
    """Each export of qlgate32.h with the Declare parameters it needs."""
    exports: Dict[str, List[str]] = {}
    pattern = r"SMSAPI_API\s+SMSAPI_RESULT\s+SMSAPI_CALL\s+(\w+)\s*\(([^)]*)\)\s*;"
    for name, parameters in re.findall(pattern, header):
        declared = []
        for parameter in parameters.split(","):
            match = re.match(r"(?:const\s+)?(\w+)\s*(\*?)\s*(\w+)$", " ".join(parameter.split()))
            if not match:
                raise ValueError(f"{name}: parameter not understood: {parameter.strip()}")
            kind, pointer, argument = match.groups()
            if pointer:
                record = "Any" if kind == "void" else kind
                declared.append(f"ByRef {argument} As {record}")
            elif kind == "int32_t":
                declared.append(f"ByVal {argument} As Long")
            else:
                raise ValueError(f"{name}: no VB type for {kind}")
        exports[name] = declared
    if not exports:
        raise ValueError("no export found in the header")
    return exports


def header_constants(header: str) -> Dict[str, int]:
    """The header's enumerated constants outside the size enums (those
    differ by bitness and are checked against the layouts)."""
    found = {}
    for name, value in re.findall(r"^\s*((?:SMSAPI|QLON)_\w+)\s*=\s*(-?\d+)", header, re.M):
        if not name.endswith("_SIZE"):
            found[name] = int(value)
    return found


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


def type_names(lines: List[str]) -> List[str]:
    return [m.group(1) for m in (re.match(r"(?:Public\s+|Private\s+)?Type\s+(\w+)$", line.strip(),
                                          re.I) for line in lines) if m]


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


def declared_records(lines: List[str], records: Set[str]) -> Tuple[Dict[str, str], List[str]]:
    """The record type of each variable and parameter, and the names given
    two record types (which the size check below could not tell apart)."""
    found: Dict[str, str] = {}
    clashes = []
    for name, record in re.findall(r"\b(\w+)(?:\(\))?\s+As\s+(\w+)", "\n".join(lines), re.I):
        if record not in records or name.lower() in ("byref", "byval"):
            continue
        if found.get(name.lower(), record) != record:
            clashes.append(f"{name} is both {found[name.lower()]} and {record}")
        found[name.lower()] = record
    return found, clashes


def call_arguments(text: str) -> List[str]:
    """The top-level arguments of a call: text inside its parentheses or the
    rest of a statement."""
    text = text.strip()
    if text.startswith("("):
        depth = 0
        for position, character in enumerate(text):
            depth += {"(": 1, ")": -1}.get(character, 0)
            if depth == 0:
                text = text[1:position]
                break
    parts, depth, current = [], 0, ""
    for character in text:
        depth += {"(": 1, ")": -1}.get(character, 0)
        if character == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += character
    if current.strip():
        parts.append(current.strip())
    return parts


def call_problems(name: str, lines: List[str], exports: Dict[str, List[str]],
                  records: Set[str]) -> List[str]:
    """Each call of an export: its argument count, and for
    smsapi_initialize_defaults the size constant of the record given."""
    problems = []
    variables, clashes = declared_records(lines, records)
    problems += [f"{name}: {clash}" for clash in clashes]
    for number, line in enumerate(lines, 1):
        if re.search(r"\bDeclare\b", line, re.I):
            continue
        for match in re.finditer(r"\b(smsapi_\w+)\b", line):
            export = match.group(1)
            if export not in exports:
                problems.append(f"{name}: {export} (line {number}) is no export of the header")
                continue
            given = call_arguments(line[match.end():])
            if len(given) != len(exports[export]):
                problems.append(f"{name}: line {number} calls {export} with {len(given)} "
                                f"arguments, the header has {len(exports[export])}")
            elif export == "smsapi_initialize_defaults":
                record = variables.get(given[0].lower())
                if record is None or given[1] != record + "_SIZE":
                    problems.append(f"{name}: line {number} initialises {given[0]} "
                                    f"({record}) with {given[1]}")
    return problems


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


def code_table(body: str, name: str) -> List[int]:
    """The code points of a constant such as Private Const NAME As String = " 0040 00A3" & _ ..."""
    match = re.search(rf'^Private Const {name} As String = ((?:"[^"\n]*"(?: & _\n +)?)+)$',
                      body, re.M)
    if not match:
        return []
    return [int(code, 16) for code in "".join(re.findall(r'"([^"]*)"', match.group(1))).split()]


def parts_problems(sources: List[Tuple[str, str]]) -> List[str]:
    """SmsCountParts' tables and part sizes against the Python package's."""
    found = [(file, body) for file, body in sources
             if re.search(r"^Public Function SmsCountParts\(ByVal text As String\) As SmsParts$",
                          body, re.M)]
    if len(found) != 1:
        return ["no one SmsCountParts(ByVal text As String) As SmsParts"]
    file, body = found[0]
    problems = []
    basic = code_table(body, "GSM_BASIC")
    # The escape stands at its place in the table and is no character.
    if len(basic) != 128 or basic[0x1B] != 0x1B or len(set(basic)) != 128 or \
            set(basic) - {0x1B} != {ord(c) for c in _parts._GSM_BASIC}:
        problems.append(f"{file}: GSM_BASIC is not the GSM-7 default alphabet of the Python package")
    if sorted(code_table(body, "GSM_EXTENSION")) != sorted(ord(c) for c in _parts._GSM_EXTENSION):
        problems.append(f"{file}: GSM_EXTENSION is not the extension table of the Python package")
    cp1252 = []
    for byte in range(0x80, 0xA0):
        try:
            cp1252.append(ord(bytes([byte]).decode("cp1252")))
        except UnicodeDecodeError:  # unassigned: the C1 code point
            cp1252.append(byte)
    if code_table(body, "CP1252_HIGH") != cp1252:
        problems.append(f"{file}: CP1252_HIGH is not Windows-1252 at 80 to 9F")
    for name in ("GSM7_SINGLE_PART", "GSM7_CONCAT_PART", "UCS2_SINGLE_PART", "UCS2_CONCAT_PART"):
        match = re.search(rf"^Private Const {name} As Long = (\d+)$", body, re.M)
        if not match or int(match.group(1)) != getattr(_parts, name):
            problems.append(f"{file}: {name} is not {getattr(_parts, name)}")
    return problems


def check(sources: List[Tuple[str, str]], layouts: Dict[int, dict], header: str) -> List[str]:
    """sources: (file name, text) of each module, the records' module first."""
    problems = []
    exports = header_exports(header)
    named = header_constants(header)
    for name, vba7, win64, bits in CONFIGURATIONS:
        c = layouts[bits]["records"]
        records = set(c)
        seen = [active_lines(text, vba7, win64) for _, text in sources]
        lines = seen[0]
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
        all_types = [t for module in seen for t in type_names(module)]
        for (file, _), module in zip(sources[1:], seen[1:]):
            for record in sorted(set(type_names(module)) & records):
                problems.append(f"{name}: {file} declares the record {record} again")
        for duplicate in sorted({t for t in all_types if all_types.count(t) > 1}):
            problems.append(f"{name}: Type {duplicate} declared more than once")
        values = constants(lines)
        for record, layout in c.items():
            if values.get(record + "_SIZE") != layout["size"]:
                problems.append(f"{name}: {record}_SIZE is {values.get(record + '_SIZE')}, "
                                f"C {layout['size']}")
        library = "qlgate64.dll" if win64 else "qlgate32_stdcall.dll"
        found = declares(lines)
        if sorted(found) != sorted(exports):
            problems.append(f"{name}: Declares {sorted(found)}, the header's exports "
                            f"{sorted(exports)}")
        for export, parameters in exports.items():
            d = found.get(export)
            if d and (d["library"] != library or d["ptrsafe"] != vba7 or
                      d["parameters"] != parameters or d["result"] != "Byte"):
                problems.append(f"{name}: Declare {export} is {d}, the header's needs "
                                f"{parameters} in {library}")
        for (file, _), module in zip(sources[1:], seen[1:]):
            for extra in sorted(declares(module)):
                problems.append(f"{name}: {file} declares {extra} (Declares belong in "
                                f"{sources[0][0]})")
        for (file, _), module in zip(sources, seen):
            problems += call_problems(f"{name}: {file}", module, exports, records)
            for constant, value in constants(module).items():
                if constant in named and named[constant] != value:
                    problems.append(f"{name}: {file}: {constant} is {value}, the header's "
                                    f"{named[constant]}")
    names = [re.search(r'^Attribute VB_Name = "(\w+)"', text, re.M) for _, text in sources]
    if any(n is None for n in names) or len({n.group(1) for n in names if n}) != len(names):
        problems.append("each module needs a VB_Name of its own")
    return problems


def main(arguments: List[str]) -> int:
    if len(arguments) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    modules = [arguments[0]] + arguments[5:]
    data = {}
    for path in modules:
        with open(path, "rb") as module:
            data[path] = module.read()
    sources = [(path.replace("\\", "/").rsplit("/", 1)[-1],
                data[path].decode("utf-8").replace("\r\n", "\n")) for path in modules]
    with open(arguments[3], encoding="utf-8") as api:
        documentation = api.read()
    with open(arguments[4], encoding="utf-8") as header_file:
        header = header_file.read()
    layouts = {}
    for path in arguments[1:3]:
        layout = json.load(open(path, encoding="utf-8"))
        layouts[layout["pointer_size"] * 8] = layout
    if sorted(layouts) != [32, 64]:
        print("need one 32-bit and one 64-bit layout", file=sys.stderr)
        return 2
    problems = check(sources, layouts, header)
    for (file, _), path in zip(sources, modules):
        problems += [f"{file}: {problem}" for problem in line_end_problems(data[path])]
    problems += final_state_problems(sources[0][1].split("\n"), documentation)
    problems += parts_problems(sources)
    for problem in problems:
        print(problem)
    print(f"{len(modules)} modules, {len(CONFIGURATIONS)} configurations, "
          f"{len(layouts[32]['records'])} records each")
    print("1 passed, 0 failed" if not problems else "0 passed, 1 failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
