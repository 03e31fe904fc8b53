"""The NuGet packing script: the parts a package must hold, and the same bytes twice."""

from __future__ import annotations

import os
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path
from typing import Dict, List

import pytest

SCRIPT = Path(__file__).with_name("pack_nuget.py")
NUSPEC = "{http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd}"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
NATIVES = {
    "win-x86": "runtimes/win-x86/native/qlgate32.dll",
    "win-x64": "runtimes/win-x64/native/qlgate64.dll",
    "linux-x86": "runtimes/linux-x86/native/libqlgate32.so.1",
    "linux-x64": "runtimes/linux-x64/native/libqlgate32.so.1",
}


def pack(tmp: Path, out: str, natives: List[str], epoch: str = "") -> "subprocess.CompletedProcess[str]":
    inputs = {"Qlgate32.dll": b"MZ assembly", "Qlgate32.xml": b"<doc/>", "README.md": b"# readme\n",
              "LICENSE": b"MIT License\n"}
    for name, data in inputs.items():
        (tmp / name).write_bytes(data)
    for rid in natives:
        (tmp / rid).write_bytes(rid.encode())
    env = dict(os.environ, SOURCE_DATE_EPOCH=epoch)
    return subprocess.run(
        [sys.executable, str(SCRIPT), "--version", "1.2.3", "--assembly", str(tmp / "Qlgate32.dll"),
         "--doc", str(tmp / "Qlgate32.xml"), "--readme", str(tmp / "README.md"),
         "--license", str(tmp / "LICENSE"), *[f"--native={rid}={tmp / rid}" for rid in natives],
         str(tmp / out)],
        capture_output=True, text=True, env=env)


def contents(path: Path) -> Dict[str, bytes]:
    with zipfile.ZipFile(path) as package:
        return {name: package.read(name) for name in package.namelist()}


def test_every_part_in_its_place(tmp_path: Path) -> None:
    assert pack(tmp_path, "out", list(NATIVES)).returncode == 0
    files = contents(tmp_path / "out" / "Qlgate32.1.2.3.nupkg")
    libs = [f"lib/{fw}/Qlgate32.{ext}" for fw in ("net45", "netstandard2.0") for ext in ("dll", "xml")]
    assert sorted(files) == sorted(["Qlgate32.nuspec", "README.md", "LICENSE.txt", "[Content_Types].xml",
                                    "_rels/.rels", *libs, *NATIVES.values()])
    for rid, name in NATIVES.items():
        assert files[name] == rid.encode()
    assert files["lib/net45/Qlgate32.dll"] == files["lib/netstandard2.0/Qlgate32.dll"] == b"MZ assembly"

    metadata = ET.fromstring(files["Qlgate32.nuspec"]).find(f"{NUSPEC}metadata")
    assert metadata is not None
    assert metadata.findtext(f"{NUSPEC}id") == "Qlgate32"
    assert metadata.findtext(f"{NUSPEC}version") == "1.2.3"
    assert metadata.findtext(f"{NUSPEC}readme") == "README.md"
    assert metadata.findtext(f"{NUSPEC}license") == "MIT"

    # Every part has a content type by its extension, and the manifest is named.
    types = ET.fromstring(files["[Content_Types].xml"])
    extensions = {d.get("Extension") for d in types.iter(f"{TYPES}Default")}
    for name in files:
        if name != "[Content_Types].xml":
            assert name.rsplit(".", 1)[-1] in extensions, name
    targets = [r.get("Target") for r in ET.fromstring(files["_rels/.rels"]).iter(f"{RELS}Relationship")]
    assert targets == ["/Qlgate32.nuspec"]


def test_same_inputs_same_bytes(tmp_path: Path) -> None:
    assert pack(tmp_path, "a", list(NATIVES)).returncode == 0
    assert pack(tmp_path, "b", list(NATIVES)).returncode == 0
    a = (tmp_path / "a" / "Qlgate32.1.2.3.nupkg").read_bytes()
    assert a == (tmp_path / "b" / "Qlgate32.1.2.3.nupkg").read_bytes()
    # SOURCE_DATE_EPOCH sets every entry's time (2021-01-01 here).
    assert pack(tmp_path, "c", list(NATIVES), epoch="1609459200").returncode == 0
    with zipfile.ZipFile(tmp_path / "c" / "Qlgate32.1.2.3.nupkg") as package:
        assert {i.date_time for i in package.infolist()} == {(2021, 1, 1, 0, 0, 0)}


@pytest.mark.parametrize("native", ["osx-x64=x", "linux-x64", "linux-x64=a --native=linux-x64=b"])
def test_refuses_an_unknown_or_repeated_runtime(tmp_path: Path, native: str) -> None:
    for rid in ("a", "b", "x"):
        (tmp_path / rid).write_bytes(b"")
    args = [f"--native={n}" for n in native.split(" --native=")]
    result = subprocess.run(
        [sys.executable, str(SCRIPT), "--version", "1", "--assembly", str(SCRIPT), "--doc", str(SCRIPT),
         "--readme", str(SCRIPT), "--license", str(SCRIPT), *args, str(tmp_path / "out")],
        capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode != 0 and "--native" in result.stderr
    assert not (tmp_path / "out").exists()
