#!/usr/bin/env python3
"""Holds the include graph of src/ to the layout in src/layout.txt.

A file in a folder of src/ includes only headers of its own folder and of the
folders listed before it; no two units (a header and its source) include each
other, directly or round a longer cycle; and tools/ reaches src/ only through
the tools' contract (tools_api/) and the public header.

    check_includes.py <source dir>
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCES = ("*.h", "*.cpp", "*.c")
# What tools/ may include of src/ (as its contract target gives them).
TOOL_CONTRACT = {"qlgate32_tools.h", "qlgate32.h"}


def files_of(root):
    return sorted(f for pattern in SOURCES for f in root.rglob(pattern))


def includes_of(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def main():
    top = pathlib.Path(sys.argv[1]).resolve()
    src = top / "src"
    order = [line.strip() for line in (src / "layout.txt").read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    rank = {folder: index for index, folder in enumerate(order)}
    problems = []

    units = {}  # unit (path without suffix, from src/) -> units it includes
    for path in files_of(src):
        relative = path.relative_to(src)
        folder = relative.parts[0]
        if folder not in rank:
            problems.append(f"src/{relative}: folder {folder}/ is not in src/layout.txt")
            continue
        unit = relative.with_suffix("").as_posix()
        units.setdefault(unit, set())
        for name in includes_of(path):
            target = name.split("/")[0]
            if not (src / name).is_file():
                continue  # a system or third-party header
            if target not in rank:
                problems.append(f"src/{relative}: includes {name}, outside the layout")
            elif rank[target] > rank[folder]:
                problems.append(f"src/{relative}: includes {name}, from {target}/ above {folder}/")
            included = pathlib.PurePosixPath(name).with_suffix("").as_posix()
            if included != unit:
                units[unit].add(included)

    # Cycles between units, each reported once by its members.
    state = {}
    stack = []

    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for other in sorted(units.get(unit, ())):
            if state.get(other) == "open":
                cycle = stack[stack.index(other):] + [other]
                problems.append("units include each other: " + " -> ".join(cycle))
            elif other not in state:
                visit(other)
        stack.pop()
        state[unit] = "closed"

    for unit in sorted(units):
        if unit not in state:
            visit(unit)

    tools = top / "tools"
    for path in files_of(tools):
        for name in includes_of(path):
            own = (path.parent / name).is_file() or (tools / name).is_file()
            if own or name in TOOL_CONTRACT:
                continue
            if (src / name).is_file():
                problems.append(f"tools/{path.relative_to(tools)}: includes {name} past the "
                                "tools' contract (qlgate32_tools.h)")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
