#!/usr/bin/env python3
"""Packs the .NET binding as a NuGet package, offline and byte for byte the same.

    pack_nuget.py --version V --assembly Qlgate32.dll --doc Qlgate32.xml
                  --readme README.md --license LICENSE [--native RID=FILE]... OUTPUT_DIR

writes OUTPUT_DIR/Qlgate32.V.nupkg: the assembly and its XML documentation in
lib/net45 and lib/netstandard2.0 (the same AnyCPU file), each native library
in runtimes/RID/native, the README and the licence, and the manifest. A
.nupkg is a ZIP in the Open Packaging Conventions: beside the files, a
[Content_Types].xml with a type for every extension and _rels/.rels naming the
manifest. The entries go in a fixed order with one time (SOURCE_DATE_EPOCH,
else 1980-01-01) and fixed modes, so the same inputs give the same bytes.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
import zipfile
from typing import Dict, List, Tuple
from xml.sax.saxutils import escape

PACKAGE_ID = "Qlgate32"
FRAMEWORKS = ("net45", "netstandard2.0")
# Each runtime identifier and the file name its library must have there: the
# name the binding's DllImport declarations load.
NATIVE_NAMES = {
    "win-x86": "qlgate32.dll",
    "win-x64": "qlgate64.dll",
    "linux-x86": "libqlgate32.so.1",
    "linux-x64": "libqlgate32.so.1",
}
DESCRIPTION = (
    "Client for the Quillon SMS gateway over the qlgate32 library: credits, sends and "
    "batches with a safe re-send identifier, delivery reports with final states, the inbox, "
    "errors by kind."
)
# The types of the package's parts by extension; a part without one is refused.
CONTENT_TYPES = {
    "rels": "application/vnd.openxmlformats-package.relationships+xml",
    "nuspec": "application/octet",
    "dll": "application/octet",
    "xml": "application/octet",
    "1": "application/octet",
    "md": "application/octet",
    "txt": "application/octet",
}
DOS_EPOCH = 315532800  # 1980-01-01, the first time a ZIP entry can hold


def nuspec(version: str, natives: List[str]) -> str:
    runtimes = ", ".join(natives) if natives else "none"
    return f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>{PACKAGE_ID}</id>
    <version>{escape(version)}</version>
    <title>qlgate32 for .NET</title>
    <authors>the qlgate32 authors</authors>
    <owners>the qlgate32 authors</owners>
    <license type="expression">MIT</license>
    <readme>README.md</readme>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>{escape(DESCRIPTION)} Native runtimes in this package: {runtimes}.</description>
    <tags>sms gateway native</tags>
  </metadata>
</package>
"""


def content_types() -> str:
    defaults = "".join(
        f'<Default Extension="{ext}" ContentType="{kind}" />' for ext, kind in CONTENT_TYPES.items()
    )
    return (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        f"{defaults}</Types>"
    )


def relationships() -> str:
    return (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" '
        f'Target="/{PACKAGE_ID}.nuspec" Id="R0" />'
        "</Relationships>"
    )


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def entries(args: argparse.Namespace) -> List[Tuple[str, bytes]]:
    natives: Dict[str, str] = {}
    for item in args.native:
        rid, sep, path = item.partition("=")
        if not sep or rid not in NATIVE_NAMES:
            raise SystemExit(f"pack_nuget: --native {item}: not one of {', '.join(NATIVE_NAMES)}=FILE")
        if rid in natives:
            raise SystemExit(f"pack_nuget: --native {rid} given twice")
        natives[rid] = path
    rids = [rid for rid in NATIVE_NAMES if rid in natives]
    files: List[Tuple[str, bytes]] = [
        (f"{PACKAGE_ID}.nuspec", nuspec(args.version, rids).encode()),
        ("README.md", read(args.readme)),
        ("LICENSE.txt", read(args.license)),
    ]
    assembly, doc = read(args.assembly), read(args.doc)
    for framework in FRAMEWORKS:
        files.append((f"lib/{framework}/{PACKAGE_ID}.dll", assembly))
        files.append((f"lib/{framework}/{PACKAGE_ID}.xml", doc))
    for rid in rids:
        files.append((f"runtimes/{rid}/native/{NATIVE_NAMES[rid]}", read(natives[rid])))
    files.append(("[Content_Types].xml", content_types().encode()))
    files.append(("_rels/.rels", relationships().encode()))
    return files


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--assembly", required=True)
    parser.add_argument("--doc", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--native", action="append", default=[], metavar="RID=FILE")
    parser.add_argument("output")
    args = parser.parse_args(argv)

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or DOS_EPOCH)
    stamp = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    files = entries(args)
    os.makedirs(args.output, exist_ok=True)
    path = os.path.join(args.output, f"{PACKAGE_ID}.{args.version}.nupkg")
    partial = path + ".part"
    with zipfile.ZipFile(partial, "w") as package:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, for the mode
            info.external_attr = 0o100644 << 16
            package.writestr(info, data, compresslevel=9)
    os.replace(partial, path)
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
