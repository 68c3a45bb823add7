# SPDX-License-Identifier: Apache-2.0
"""The package's build backend: the wheel and the source archive of this
pure-Python package, written with the standard library alone, so that pip
builds it with nothing to fetch (no package index, no setuptools, no wheel).

Every entry carries one fixed time and the files go in sorted order, so the
same sources always give the same wheel, byte for byte.
"""

import base64
import gzip
import hashlib
import io
import json
import re
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

HERE = Path(__file__).resolve().parent
PACKAGE = "vurovod"
ZIP_TIME = (1980, 1, 1, 0, 0, 0)
# What the source archive holds besides the package and PKG-INFO.
SDIST_FILES = ("README.md", "build_backend.py", "pyproject.toml")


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


def _dist_info() -> Tuple[str, List[Tuple[str, bytes]]]:
    """The name stem, and the files of the .dist-info folder but RECORD."""
    stem, metadata = _metadata()
    return stem, [(f"{stem}.dist-info/METADATA", metadata.encode("utf-8")),
                  (f"{stem}.dist-info/WHEEL", b"Wheel-Version: 1.0\nGenerator: build_backend.py\n"
                                              b"Root-Is-Purelib: true\nTag: py3-none-any\n")]


def _package_files() -> List[Tuple[str, bytes]]:
    """The modules and the typing marker; never a bytecode cache or a
    library someone put beside the package."""
    return [(path.relative_to(HERE).as_posix(), path.read_bytes())
            for path in sorted((HERE / PACKAGE).iterdir())
            if path.is_file() and (path.suffix == ".py" or path.name == "py.typed")]


def _write_wheel(directory: str, stem: str, files: List[Tuple[str, bytes]]) -> str:
    record = f"{stem}.dist-info/RECORD"
    lines = []
    for name, data in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append(f"{name},sha256={digest},{len(data)}\n")
    files = files + [(record, "".join(lines + [f"{record},,\n"]).encode("utf-8"))]
    wheel_name = f"{stem}-py3-none-any.whl"
    with zipfile.ZipFile(Path(directory) / wheel_name, "w") as archive:
        for name, data in files:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return wheel_name


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[dict] = None) -> str:
    stem, files = _dist_info()
    for name, data in files:
        path = Path(metadata_directory) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return f"{stem}.dist-info"


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    stem, dist_info = _dist_info()
    return _write_wheel(wheel_directory, stem, _package_files() + dist_info)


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
    files.append(("PKG-INFO", metadata.encode("utf-8")))
    sdist_name = f"{stem}.tar.gz"
    with open(Path(sdist_directory) / sdist_name, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as compressed, \
            tarfile.open(fileobj=compressed, mode="w") as archive:
        for name, data in sorted(files):
            info = tarfile.TarInfo(f"{stem}/{name}")
            info.size, info.mode, info.mtime = len(data), 0o644, 0
            archive.addfile(info, io.BytesIO(data))
    return sdist_name
