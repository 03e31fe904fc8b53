"""Checks of the wheels scripts/build-wheels.py makes, as pip takes them.

    check_wheels.py contents TAG WHEEL [BUILD]
        pip installs WHEEL for platform TAG into an empty folder (as for
        another machine: --platform, --only-binary, --no-index); the folder
        must hold the package's modules and exactly the library files of TAG,
        built for its CPU, with the wheel's RECORD true to its bytes. With
        BUILD, the wheel built again from it must have the same bytes.
    check_wheels.py install WHEEL TESTS
        installs WHEEL into a fresh virtual environment of this Python, with
        nothing else (no PYTHONPATH, LD_LIBRARY_PATH or QLGATE32_LIBRARY),
        checks that the package loads the library it carries, then runs the
        binding's tests in it (but test_package.py) from a folder outside
        the source tree.
"""

from __future__ import annotations

import base64
import hashlib
import importlib.util
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from types import ModuleType
from typing import Dict, List, Optional

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "bindings" / "python" / "qlgate32"
# What the installed package must not find outside itself.
LEAKS = ("PYTHONPATH", "LD_LIBRARY_PATH", "QLGATE32_LIBRARY", "PYTHONHOME")
# The source package's installs and the README's code run from the tree
# (python_binding_package): installed from source, it finds no library
# without QLGATE32_LIBRARY.
NOT_HERE = "test_package.py"


def builder() -> ModuleType:
    # The build script's table of platforms and its image reader.
    found = importlib.util.spec_from_file_location("build_wheels", ROOT / "scripts/build-wheels.py")
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def run(*command: object, cwd: Optional[Path] = None) -> str:
    environment = {k: v for k, v in os.environ.items() if k not in LEAKS}
    environment.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                       PIP_ROOT_USER_ACTION="ignore", PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                          env=environment, cwd=cwd)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))}:\n{done.stdout}\n{done.stderr}")
    return done.stdout


def record_errors(wheel: Path) -> List[str]:
    errors: List[str] = []
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        (record,) = [n for n in names if n.endswith(".dist-info/RECORD")]
        listed: Dict[str, str] = {}
        for line in archive.read(record).decode().splitlines():
            name, digest, size = line.rsplit(",", 2)
            listed[name] = f"{digest},{size}"
        for name in names:
            data = archive.read(name)
            sha = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            wanted = "," if name == record else f"sha256={sha},{len(data)}"
            if listed.pop(name, None) != wanted:
                errors.append(f"RECORD does not give {name} as {wanted}")
        errors += [f"RECORD lists {name}, which the wheel lacks" for name in listed]
    return errors


def check_contents(tag: str, wheel: Path, build: Optional[Path]) -> None:
    build_wheels = builder()
    platform = build_wheels.PLATFORMS.get(tag)
    libraries = list(platform.files) if platform else []
    errors = record_errors(wheel)
    with tempfile.TemporaryDirectory() as work:
        target = Path(work) / "target"
        run(sys.executable, "-m", "pip", "install", "--platform", tag, "--only-binary=:all:",
            "--no-index", "--no-deps", "--find-links", wheel.parent, "--target", target,
            "qlgate32")
        modules = sorted(p.name for p in PACKAGE.iterdir() if p.suffix == ".py" or
                         p.name == "py.typed")
        installed = sorted(p.name for p in (target / "qlgate32").iterdir()
                           if p.name != "__pycache__")
        if installed != sorted(modules + libraries):
            errors.append(f"qlgate32/ holds {installed}, not {sorted(modules + libraries)}")
        for library in libraries:
            path = target / "qlgate32" / library
            if path.is_file():
                machine = build_wheels.machine_of(path.read_bytes())
                if machine != platform.machine:
                    errors.append(f"{library} is built for {machine}, not {platform.machine}")
        (dist_info,) = target.glob("qlgate32-*.dist-info")
        tags = [line for line in (dist_info / "WHEEL").read_text().splitlines()
                if line.startswith("Tag: ")]
        if tags != [f"Tag: py3-none-{tag}"]:
            errors.append(f"pip took a wheel with {tags} for {tag}")
        if build is not None:
            run(sys.executable, ROOT / "scripts/build-wheels.py", "--out", Path(work) / "again",
                f"{tag}={build}")
            if (Path(work) / "again" / wheel.name).read_bytes() != wheel.read_bytes():
                errors.append(f"{wheel.name} built again from {build} has other bytes")
    if errors:
        sys.exit(f"{wheel.name}:\n  " + "\n  ".join(errors))
    print(f"{wheel.name}: for {tag}, qlgate32/ holds {installed}")


def check_install(wheel: Path, tests: Path) -> None:
    with tempfile.TemporaryDirectory() as work:
        # The system's site-packages for pytest alone: Debian ships no
        # qlgate32 there, and the check below proves the package is the one
        # installed.
        environment = Path(work) / "env"
        run(sys.executable, "-m", "venv", "--system-site-packages", environment)
        python = environment / "bin" / "python"
        run(python, "-m", "pip", "install", "--no-deps", wheel)
        where = run(python, "-c", "import qlgate32, qlgate32._native as n; "
                    "print(qlgate32.__file__); print(n.library()._name)", cwd=Path(work))
        package, library = where.splitlines()
        folder = Path(package).parent
        if not folder.is_relative_to(environment) or Path(library) != folder / "libqlgate32.so.1":
            sys.exit(f"the installed package is {package} with the library {library}, "
                     f"not the wheel's own in {environment}")
        print(run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--ignore",
                  tests / NOT_HERE, tests, cwd=Path(work)))


def main() -> None:
    arguments = sys.argv[1:]
    if len(arguments) in (3, 4) and arguments[0] == "contents":
        check_contents(arguments[1], Path(arguments[2]),
                       Path(arguments[3]) if len(arguments) == 4 else None)
    elif len(arguments) == 3 and arguments[0] == "install":
        check_install(Path(arguments[1]), Path(arguments[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
