# SPDX-License-Identifier: Apache-2.0
"""The package built and installed by pip with nothing to fetch: in a fresh
venv and with Debian's own pip, the same wheel every time."""

import base64
import hashlib
import importlib.util
import os
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest
from conftest import PACKAGE_SOURCE, need

sys.path.insert(0, str(PACKAGE_SOURCE))
import build_backend  # noqa: E402
import vurovod  # noqa: E402

# The metadata's version is the package's own.
VERSION = vurovod.__version__
WHEEL = f"vurovod-{VERSION}-py3-none-any.whl"


def run(command, **kwargs):
    result = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=240, **kwargs)
    assert result.returncode == 0, result.stdout
    return result.stdout


def source_tree():
    """Every file below the package's source folder, with its contents."""
    return {path: path.read_bytes() for path in PACKAGE_SOURCE.rglob("*") if path.is_file()}


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A fresh venv of the system's interpreter: its own pip, no system site
    packages, no wheel package."""
    need(importlib.util.find_spec("ensurepip") is not None,
         "making a venv needs python3-venv: apt-get install python3-venv")
    folder = tmp_path_factory.mktemp("venv")
    run([sys.executable, "-m", "venv", folder])
    return folder / "bin" / "python"


def pip(python, *arguments):
    """pip with no index at all, so that anything it would fetch fails."""
    return [python, "-m", "pip", *arguments, "--no-index", "--disable-pip-version-check",
            "--no-cache-dir"]


@pytest.fixture(scope="module", params=["venv's pip", "Debian's pip"])
def any_pip(request, venv):
    if request.param == "venv's pip":
        return venv
    need(importlib.util.find_spec("pip") is not None,
         "Debian's pip needs python3-pip: apt-get install python3-pip")
    return Path(sys.executable)


def test_pip_installs_the_package_in_a_fresh_venv_and_it_drives_the_reader(
        venv, library_path, emulator):
    before = source_tree()
    output = run(pip(venv, "install", PACKAGE_SOURCE))
    assert f"Successfully installed vurovod-{VERSION}" in output
    # The build leaves the source folder as it found it.
    assert source_tree() == before
    port = emulator()
    code = ("import importlib.metadata as m, pathlib, vurovod\n"
            "meta = m.metadata('vurovod')\n"
            "print(pathlib.Path(vurovod.__file__).parent)\n"
            "print(meta['Version'], meta['License'], meta.get_all('Classifier')[0])\n"
            f"print(vurovod.Reader({port!r}).power_up(0).hex())\n")
    env = dict(os.environ, VUROVOD_LIBRARY=str(library_path))
    env.pop("PYTHONPATH", None)
    folder, metadata, answer = run([venv, "-c", code], env=env, cwd="/").splitlines()
    installed = Path(folder)
    assert installed.parent.name == "site-packages" and installed.is_relative_to(venv.parents[1])
    assert (installed / "py.typed").is_file()
    assert metadata == f"{VERSION} Apache-2.0 License :: OSI Approved :: Apache Software License"
    assert answer == "3b021450"


def test_pip_wheel_gives_the_same_wheel_as_the_backend(any_pip, tmp_path):
    run(pip(any_pip, "wheel", "--no-deps", "--wheel-dir", tmp_path / "pip", PACKAGE_SOURCE))
    (tmp_path / "backend").mkdir()
    assert build_backend.build_wheel(str(tmp_path / "backend")) == WHEEL
    assert (tmp_path / "pip" / WHEEL).read_bytes() == (tmp_path / "backend" / WHEEL).read_bytes()


def test_the_wheel_holds_the_package_and_its_metadata(tmp_path):
    with zipfile.ZipFile(tmp_path / build_backend.build_wheel(str(tmp_path))) as wheel:
        names = wheel.namelist()
        metadata = wheel.read(f"vurovod-{VERSION}.dist-info/METADATA").decode()
        record = wheel.read(f"vurovod-{VERSION}.dist-info/RECORD").decode().splitlines()
        contents = {name: wheel.read(name) for name in names}
    modules = sorted(f"vurovod/{path.name}" for path in (PACKAGE_SOURCE / "vurovod").glob("*.py"))
    assert sorted(name for name in names if name.startswith("vurovod/")) == sorted(
        modules + ["vurovod/py.typed"])
    # Every file is listed with its hash and size; RECORD itself without.
    listed = {}
    for line in record:
        name, digest, size = line.split(",")
        listed[name] = (digest, size)
    assert sorted(listed) == sorted(names)
    for name, data in contents.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        expected = ("", "") if name.endswith("/RECORD") else (f"sha256={digest}", str(len(data)))
        assert listed[name] == expected, name
    head, readme = metadata.split("\n\n", 1)
    assert head.splitlines()[:5] == [
        "Metadata-Version: 2.1", "Name: vurovod", f"Version: {VERSION}",
        "Summary: The vurovod contact smart-card reader on a serial port, through its shared "
        "library", "License: Apache-2.0"]
    assert "Classifier: Typing :: Typed" in head and "Requires-Python: >=3.8" in head
    assert readme == (PACKAGE_SOURCE / "README.md").read_text()


def test_a_wheel_built_from_the_source_archive_is_the_same_wheel(any_pip, tmp_path):
    name = build_backend.build_sdist(str(tmp_path))
    assert name == f"vurovod-{VERSION}.tar.gz"
    # The same sources give the same archive.
    (tmp_path / "again").mkdir()
    build_backend.build_sdist(str(tmp_path / "again"))
    assert (tmp_path / name).read_bytes() == (tmp_path / "again" / name).read_bytes()
    with tarfile.open(tmp_path / name) as archive:
        archive.extractall(tmp_path / "unpacked")
    unpacked = tmp_path / "unpacked" / f"vurovod-{VERSION}"
    assert (unpacked / "PKG-INFO").is_file() and (unpacked / "vurovod" / "py.typed").is_file()
    run(pip(any_pip, "wheel", "--no-deps", "--wheel-dir", tmp_path / "wheel", unpacked))
    (tmp_path / "tree").mkdir()
    build_backend.build_wheel(str(tmp_path / "tree"))
    assert (tmp_path / "wheel" / WHEEL).read_bytes() == (tmp_path / "tree" / WHEEL).read_bytes()


def test_an_editable_install_uses_the_sources_where_they_are(any_pip, tmp_path):
    run(pip(any_pip, "install", "--target", tmp_path, "--editable", PACKAGE_SOURCE))
    # The system's interpreter, which has no vurovod of its own.
    code = f"import site; site.addsitedir({str(tmp_path)!r}); import vurovod; print(vurovod.__file__)"
    output = run([sys.executable, "-c", code], cwd="/")
    assert output.strip() == str(PACKAGE_SOURCE / "vurovod" / "__init__.py")


def test_the_fallback_reader_of_pyproject_agrees_with_tomllib():
    """Interpreters before 3.11 have no tomllib; the backend reads the file
    itself there."""
    tomllib = pytest.importorskip("tomllib")
    text = (PACKAGE_SOURCE / "pyproject.toml").read_text()
    assert build_backend._project_table(text) == tomllib.loads(text)["project"]
