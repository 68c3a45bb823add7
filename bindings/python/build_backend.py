# SPDX-License-Identifier: Apache-2.0
"""The package's build backend: the wheel and the source archive of this
pure-Python package, written with the standard library alone, so that pip
builds it with nothing to fetch (no package index, no setuptools, no wheel).

Every entry carries one fixed time and the files go in sorted order, so the
same sources always give the same wheel, byte for byte.

Given a built library (config setting "library", e.g. pip wheel
--config-settings library=build/src/libvurovod.so.0), the wheel carries it
beside the modules and is tagged for its platform: win_amd64 or win32 for a
DLL; for a Linux library manylinux_2_N_<arch> where it needs nothing but the C
library's own files and glibc 2.N at most (read with readelf), linux_<arch>
otherwise.
"""

import base64
import gzip
import hashlib
import io
import json
import re
import shutil
import subprocess
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

HERE = Path(__file__).resolve().parent
PACKAGE = "vurovod"
ZIP_TIME = (1980, 1, 1, 0, 0, 0)
# What the source archive holds besides the package and PKG-INFO.
SDIST_FILES = ("README.md", "build_backend.py", "pyproject.toml")
# The project's licence: beside this file in a source archive, at the top of
# the source tree otherwise.
LICENSE_PLACES = (HERE / "LICENSE", HERE.parents[1] / "LICENSE")
# The shared objects of the C library itself, which every Linux system with
# that glibc has: the only ones a manylinux wheel's library may need.
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                   "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld-linux.so.2"}
ELF_MACHINES = {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64",
                "Intel 80386": "i686"}
# A PE file's machine field, and the wheel's platform tag for it.
PE_MACHINES = {0x8664: "win_amd64", 0x14C: "win32"}


def _project_table(text: str) -> Dict[str, object]:
    """The [project] table of pyproject.toml, for interpreters without
    tomllib (before 3.11). It reads the forms this file uses: strings, arrays
    of strings over several lines, and one-line inline tables."""
    section = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    table: Dict[str, object] = {}
    for key, value in re.findall(r"^([\w-]+)\s*=\s*(.*?)\s*(?=^[\w-]+\s*=|\Z)",
                                 section.group(1) if section else "", re.M | re.S):
        value = re.sub(r"^\s*#.*$", "", value, flags=re.M)
        value = re.sub(r"([{,]\s*)([\w-]+)\s*=", r'\1"\2":', value)
        table[key] = json.loads(re.sub(r",(\s*[\]}])", r"\1", value))
    return table


def _project() -> Dict[str, object]:
    text = (HERE / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
    except ImportError:
        return _project_table(text)
    return tomllib.loads(text)["project"]


def _version(project: Dict[str, object]) -> str:
    if "version" in project:
        return str(project["version"])
    # A version listed as dynamic is the package's own __version__.
    source = (HERE / PACKAGE / "__init__.py").read_text(encoding="utf-8")
    found = re.search(r'^__version__\s*=\s*"([^"]+)"', source, re.M)
    if found is None:
        raise RuntimeError(f"{PACKAGE}/__init__.py sets no __version__")
    return found.group(1)


def _metadata() -> Tuple[str, str]:
    """The distribution's name and version as file names spell them, and its
    core metadata (PKG-INFO, METADATA)."""
    project = _project()
    version = _version(project)
    fields = [
        ("Metadata-Version", "2.1"),
        ("Name", project["name"]),
        ("Version", version),
        ("Summary", project["description"]),
        ("License", project.get("license", {}).get("text", "")),
        *(("Classifier", classifier) for classifier in project.get("classifiers", ())),
        ("Requires-Python", project["requires-python"]),
        ("Description-Content-Type", "text/markdown"),
    ]
    readme = (HERE / str(project["readme"])).read_text(encoding="utf-8")
    text = "".join(f"{name}: {value}\n" for name, value in fields if value) + "\n" + readme
    return f"{re.sub(r'[-_.]+', '_', str(project['name']))}-{version}", text


def _license() -> bytes:
    for path in LICENSE_PLACES:
        if path.is_file():
            return path.read_bytes()
    raise RuntimeError(f"no LICENSE in {' or '.join(str(path.parent) for path in LICENSE_PLACES)}")


def _dist_info(platform: str = "any") -> Tuple[str, List[Tuple[str, bytes]]]:
    """The name stem, and the files of the .dist-info folder but RECORD."""
    stem, metadata = _metadata()
    purelib = "true" if platform == "any" else "false"
    wheel = (f"Wheel-Version: 1.0\nGenerator: build_backend.py\n"
             f"Root-Is-Purelib: {purelib}\nTag: py3-none-{platform}\n")
    files = [(f"{stem}.dist-info/LICENSE", _license()),
             (f"{stem}.dist-info/METADATA", metadata.encode("utf-8")),
             (f"{stem}.dist-info/WHEEL", wheel.encode("ascii"))]
    scripts = _project().get("scripts", {})
    if scripts:
        text = "[console_scripts]\n" + "".join(f"{name} = {target}\n"
                                                for name, target in sorted(scripts.items()))
        files.insert(0, (f"{stem}.dist-info/entry_points.txt", text.encode("utf-8")))
    return stem, files


def _readelf(path: Path, option: str) -> str:
    readelf = shutil.which("readelf")
    if readelf is None:
        raise RuntimeError("tagging a Linux library needs readelf (apt-get install binutils)")
    return subprocess.run([readelf, "--wide", option, str(path)], check=True,
                          stdout=subprocess.PIPE, text=True,
                          env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}).stdout


def elf_platform(path: Path) -> Tuple[str, str]:
    """The platform tag of a Linux library, and why it is that one."""
    machine = re.search(r"^\s*Machine:\s*(.+?)\s*$", _readelf(path, "--file-header"), re.M)
    arch = ELF_MACHINES.get(machine.group(1) if machine else "")
    if arch is None:
        raise RuntimeError(f"{path}: no wheel platform for the machine {machine and machine.group(1)}")
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            _readelf(path, "--dynamic")))
    others = sorted(needed - GLIBC_LIBRARIES)
    if others:
        return f"linux_{arch}", f"it needs {', '.join(others)}, beside the C library"
    # The versions it needs of other objects (not those it defines itself).
    needs = _readelf(path, "--version-info").partition("Version needs section")[2]
    versions = re.findall(r"Name: ([A-Z_]+)_([0-9][0-9.]*)", needs)
    foreign = sorted({name for name, _ in versions if name != "GLIBC"})
    if foreign:
        return f"linux_{arch}", f"it needs symbol versions of {', '.join(foreign)}"
    # The newest glibc version it needs (GLIBC_2.2.5 is 2.2); 2.5 is the
    # oldest that a manylinux tag names.
    glibc = max([int(number.split(".")[1]) for name, number in versions
                 if name == "GLIBC" and number.startswith("2.")] + [5])
    return f"manylinux_2_{glibc}_{arch}", f"it needs {', '.join(sorted(needed))} and glibc 2.{glibc}"


def pe_platform(data: bytes) -> str:
    offset = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[offset:offset + 4] != b"PE\0\0":
        raise RuntimeError("not a PE file")
    machine = int.from_bytes(data[offset + 4:offset + 6], "little")
    if machine not in PE_MACHINES:
        raise RuntimeError(f"no wheel platform for the PE machine {machine:#x}")
    return PE_MACHINES[machine]


def library_entry(library: Path) -> Tuple[str, str, bytes]:
    """The wheel's platform tag, the library's name in the package (one the
    package looks for beside itself) and its bytes."""
    data = library.read_bytes()
    if data[:2] == b"MZ":
        return pe_platform(data), f"{PACKAGE}/vurovod.dll", data
    if data[:4] == b"\x7fELF":
        return elf_platform(library)[0], f"{PACKAGE}/libvurovod.so", data
    raise RuntimeError(f"{library} is neither an ELF nor a PE file")


def _library_setting(config_settings: Optional[dict]) -> Optional[Path]:
    value = (config_settings or {}).get("library")
    if not value:
        return None
    path = Path(str(value)).resolve()
    if not path.is_file():
        raise RuntimeError(f"library={value}: no such file")
    return path


def _package_files() -> List[Tuple[str, bytes]]:
    """The modules and the typing marker; never a bytecode cache or a
    library someone put beside the package."""
    return [(path.relative_to(HERE).as_posix(), path.read_bytes())
            for path in sorted((HERE / PACKAGE).iterdir())
            if path.is_file() and (path.suffix == ".py" or path.name == "py.typed")]


def _write_wheel(directory: str, stem: str, files: List[Tuple[str, bytes]],
                 platform: str = "any", executable: Tuple[str, ...] = ()) -> str:
    record = f"{stem}.dist-info/RECORD"
    lines = []
    for name, data in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append(f"{name},sha256={digest},{len(data)}\n")
    files = files + [(record, "".join(lines + [f"{record},,\n"]).encode("utf-8"))]
    wheel_name = f"{stem}-py3-none-{platform}.whl"
    with zipfile.ZipFile(Path(directory) / wheel_name, "w") as archive:
        for name, data in files:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.external_attr = (0o755 if name in executable else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return wheel_name


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[dict] = None) -> str:
    library = _library_setting(config_settings)
    stem, files = _dist_info(library_entry(library)[0] if library else "any")
    for name, data in files:
        path = Path(metadata_directory) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return f"{stem}.dist-info"


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    """The pure wheel, or with config setting library=PATH the wheel of that
    library's platform, carrying it."""
    library = _library_setting(config_settings)
    if library is None:
        stem, dist_info = _dist_info()
        return _write_wheel(wheel_directory, stem, _package_files() + dist_info)
    platform, name, data = library_entry(library)
    stem, dist_info = _dist_info(platform)
    files = sorted(_package_files() + [(name, data)]) + dist_info
    return _write_wheel(wheel_directory, stem, files, platform, (name,))


def build_wheel_of(wheel_directory: str, library: str) -> None:
    """The build's own way in: the wheel that carries LIBRARY, its name printed."""
    print(build_wheel(wheel_directory, {"library": library}))


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """A wheel that puts this folder on the path, so the sources are used
    where they are."""
    stem, dist_info = _dist_info()
    path_file = (f"_{PACKAGE}_editable.pth", f"{HERE}\n".encode("utf-8"))
    return _write_wheel(wheel_directory, stem, [path_file] + dist_info)


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    stem, metadata = _metadata()
    files = [(name, (HERE / name).read_bytes()) for name in SDIST_FILES] + _package_files()
    files += [("LICENSE", _license()), ("PKG-INFO", metadata.encode("utf-8"))]
    sdist_name = f"{stem}.tar.gz"
    with open(Path(sdist_directory) / sdist_name, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode="w") as archive:
        for name, data in sorted(files):
            info = tarfile.TarInfo(f"{stem}/{name}")
            info.size, info.mode, info.mtime = len(data), 0o644, 0
            archive.addfile(info, io.BytesIO(data))
    return sdist_name


if __name__ == "__main__":
    # The build's way in: build_backend.py build_wheel_of DIR LIBRARY, or
    # prepare_metadata_for_build_wheel DIR.
    import sys

    if len(sys.argv) < 3 or sys.argv[1] not in ("build_wheel_of", "prepare_metadata_for_build_wheel"):
        sys.exit(f"usage: {sys.argv[0]} build_wheel_of DIR LIBRARY | "
                 "prepare_metadata_for_build_wheel DIR")
    globals()[sys.argv[1]](*sys.argv[2:])
