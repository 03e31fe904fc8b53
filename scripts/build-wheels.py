#!/usr/bin/env python3
"""The Python package's wheels, offline, with the standard library alone.

    scripts/build-wheels.py [--out DIR] [WHEEL ...]

WHEEL is `any` (the pure wheel, for a system-installed library) or
PLATFORM=BUILD, a platform tag and the build tree whose library it carries:

    linux_x86_64=build/x86_64        libqlgate32.so.1
    linux_i686=build/i386            libqlgate32.so.1
    win32=build/windows-i686         qlgate32.dll and qlgate32_stdcall.dll
    win_amd64=build/windows-x86_64   qlgate64.dll

Without a WHEEL, all five, from those build trees of this checkout. The wheels
go to DIR (default build/wheels) as qlgate32-<version>-py3-none-<tag>.whl,
and their paths are printed. The library goes beside the package's modules,
where the package looks first, without its debugging information. Every
file of a wheel has one time (SOURCE_DATE_EPOCH, else 1980-01-01), so the
same inputs give the same bytes.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import time
import tomllib
import zipfile
from pathlib import Path
from typing import Any, Dict, List, NamedTuple, Tuple

ROOT = Path(__file__).resolve().parents[1]
SOURCE = ROOT / "bindings" / "python"
PACKAGE = "qlgate32"
FIRST_ZIP_TIME = 315532800  # 1980-01-01, the first time a ZIP can hold


class Platform(NamedTuple):
    files: Tuple[str, ...]  # the library's files, as the package loads them
    folder: str  # where they are in a build tree
    machine: str  # the one CPU they must be built for
    notices: str  # the build's licence notices of what the library holds


ELF_MACHINES = {3: "i386", 62: "x86_64"}
PE_MACHINES = {0x14C: "i386", 0x8664: "x86_64"}
PLATFORMS: Dict[str, Platform] = {
    "linux_x86_64": Platform(("libqlgate32.so.1",), "src", "x86_64", "debian/copyright"),
    "linux_i686": Platform(("libqlgate32.so.1",), "src", "i386", "debian/copyright"),
    "win32": Platform(("qlgate32.dll", "qlgate32_stdcall.dll"), "bin", "i386",
                      "crlf/THIRD-PARTY-NOTICES.txt"),
    "win_amd64": Platform(("qlgate64.dll",), "bin", "x86_64", "crlf/THIRD-PARTY-NOTICES.txt"),
}
DEFAULT_BUILDS = {
    "linux_x86_64": "build/x86_64",
    "linux_i686": "build/i386",
    "win32": "build/windows-i686",
    "win_amd64": "build/windows-x86_64",
}


class BuildError(Exception):
    pass


def machine_of(data: bytes) -> str:
    """The CPU an ELF or PE image is built for."""
    if data[:4] == b"\x7fELF":
        (machine,) = struct.unpack_from("<H", data, 18)
        return ELF_MACHINES.get(machine, f"ELF machine {machine}")
    if data[:2] == b"MZ":
        (offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[offset:offset + 4] == b"PE\0\0":
            (machine,) = struct.unpack_from("<H", data, offset + 4)
            return PE_MACHINES.get(machine, f"PE machine {machine:#x}")
    return "no ELF or PE image"


def shipped(path: Path) -> bytes:
    """A library as it ships: an ELF one without its debugging information
    and local symbols, as the Debian package strips it (the Windows build
    already separates its DLLs' debugging information)."""
    data = path.read_bytes()
    if data[:4] != b"\x7fELF":
        return data
    with tempfile.TemporaryDirectory() as work:
        stripped = Path(work) / path.name
        done = subprocess.run(["strip", "--strip-unneeded", "-o", str(stripped), str(path)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise BuildError(f"strip {path}: {done.stderr.strip()}")
        return stripped.read_bytes()


def file_time() -> Tuple[int, int, int, int, int, int]:
    # Not the last commit's time: a wheel that no commit since has changed
    # would then differ from the same wheel built anew.
    seconds = max(int(os.environ.get("SOURCE_DATE_EPOCH") or 0), FIRST_ZIP_TIME)
    return time.gmtime(seconds)[:6]


def metadata(project: Dict[str, Any], license_files: List[str]) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Classifier: {c}" for c in project["classifiers"]]
    lines += [f"License-File: {name}" for name in license_files]
    lines.append("Description-Content-Type: text/markdown")
    readme = (SOURCE / str(project["readme"])).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + readme


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(tag: str, build: Path | None, out: Path) -> Path:
    project = tomllib.loads((SOURCE / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    name, version = project["name"], project["version"]
    dist_info = f"{name}-{version}.dist-info"
    files: List[Tuple[str, bytes]] = []
    for module in sorted((SOURCE / PACKAGE).iterdir()):
        if module.suffix == ".py" or module.name == "py.typed":
            files.append((f"{PACKAGE}/{module.name}", module.read_bytes()))
    license_files = [("LICENSE", (ROOT / "LICENSE").read_bytes())]
    if build is not None:
        platform = PLATFORMS[tag]
        for library in platform.files:
            path = build / platform.folder / library
            if not path.is_file():
                raise BuildError(f"{path} is missing: build {build} first")
            data = shipped(path)
            if machine_of(data) != platform.machine:
                raise BuildError(f"{path} is built for {machine_of(data)}, "
                                 f"not {platform.machine} as {tag} needs")
            files.append((f"{PACKAGE}/{library}", data))
        notices = build / platform.notices
        if not notices.is_file():
            raise BuildError(f"{notices} is missing: configure {build} first")
        license_files.append((Path(platform.notices).name, notices.read_bytes()))
    files.sort()
    wheel = "\n".join(["Wheel-Version: 1.0", "Generator: qlgate32 build-wheels.py",
                       f"Root-Is-Purelib: {'true' if build is None else 'false'}",
                       f"Tag: py3-none-{tag}", ""])
    files += [(f"{dist_info}/{n}", d) for n, d in license_files]
    files += [
        (f"{dist_info}/METADATA", metadata(project, [n for n, _ in license_files]).encode()),
        (f"{dist_info}/WHEEL", wheel.encode()),
        (f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode()),
    ]
    record = "".join(record_line(n, d) + "\n" for n, d in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))

    out.mkdir(parents=True, exist_ok=True)
    target = out / f"{name}-{version}-py3-none-{tag}.whl"
    partial = target.with_name(target.name + ".part")
    stamp = file_time()
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for member, data in files:
            entry = zipfile.ZipInfo(member, stamp)
            entry.create_system = 3  # Unix, for the modes below
            mode = 0o755 if member.endswith((".so.1", ".dll")) else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    partial.replace(target)
    return target


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "wheels")
    parser.add_argument("wheels", nargs="*", metavar="WHEEL",
                        help="any, or PLATFORM=BUILD (" + ", ".join(PLATFORMS) + ")")
    options = parser.parse_args()
    wanted = options.wheels or ["any"] + [f"{t}={ROOT / b}" for t, b in DEFAULT_BUILDS.items()]
    try:
        for request in wanted:
            tag, _, build = request.partition("=")
            if tag == "any" and not build:
                print(build_wheel(tag, None, options.out))
            elif tag in PLATFORMS and build:
                print(build_wheel(tag, Path(build), options.out))
            else:
                raise BuildError(f"{request}: not any or PLATFORM=BUILD ({', '.join(PLATFORMS)})")
    except BuildError as failed:
        print(f"build-wheels.py: {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
