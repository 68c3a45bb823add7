# SPDX-License-Identifier: Apache-2.0
"""Where the package finds the library, and the package as pip installs it."""

import ctypes
import importlib.util
import os
import shutil
import subprocess
import sys

import pytest
from conftest import PACKAGE_SOURCE, need

from vurovod import _library

# Prints the file the package loaded, or the reason it loaded none.
WHICH_LIBRARY = """
import vurovod._library as library
try:
    print(library.load()._name)
except OSError as error:
    print("OSError:", error)
"""


def copy_package(destination):
    shutil.copytree(PACKAGE_SOURCE / "vurovod", destination / "vurovod",
                    ignore=shutil.ignore_patterns("__pycache__"))
    return destination / "vurovod"


def run_python(code, python_path, **environment):
    """Runs code in a fresh interpreter that sees only python_path and the
    library settings given."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("VUROVOD_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(PYTHONPATH=str(python_path), **environment)
    result = subprocess.run([sys.executable, "-c", code], env=env, cwd=str(python_path),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stdout
    return result.stdout.strip()


def system_has_the_library():
    try:
        ctypes.CDLL("libvurovod.so.0")
    except OSError:
        return False
    return True


@pytest.fixture
def package_copy(tmp_path):
    copy_package(tmp_path)
    return tmp_path


def test_the_library_named_by_the_environment_comes_first(package_copy, library_path, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    named = shutil.copy(library_path, other / "libvurovod.so")
    shutil.copy(library_path, package_copy / "vurovod" / "libvurovod.so")
    assert run_python(WHICH_LIBRARY, package_copy, VUROVOD_LIBRARY=str(named)) == str(named)


def test_a_named_library_that_cannot_load_is_not_swapped_for_another(package_copy, library_path):
    shutil.copy(library_path, package_copy / "vurovod" / "libvurovod.so")
    output = run_python(WHICH_LIBRARY, package_copy, VUROVOD_LIBRARY="/nonexistent/libvurovod.so")
    assert output.startswith("OSError: VUROVOD_LIBRARY=/nonexistent/libvurovod.so cannot be loaded")


def test_the_library_beside_the_package(package_copy, library_path):
    beside = package_copy / "vurovod" / "libvurovod.so"
    shutil.copy(library_path, beside)
    assert run_python(WHICH_LIBRARY, package_copy) == str(beside)


def test_the_library_on_the_system_path(package_copy, library_path, tmp_path):
    system = tmp_path / "lib"
    system.mkdir()
    shutil.copy(library_path, system / "libvurovod.so.0")
    assert run_python(WHICH_LIBRARY, package_copy, LD_LIBRARY_PATH=str(system)) == "libvurovod.so.0"


@pytest.mark.skipif(system_has_the_library(), reason="the library is installed on this system")
def test_no_library_anywhere_says_where_it_looked(package_copy):
    output = run_python(WHICH_LIBRARY, package_copy)
    assert output.startswith("OSError: the vurovod library was not found")
    assert str(package_copy / "vurovod" / "libvurovod.so") in output and "VUROVOD_LIBRARY" in output


@pytest.mark.parametrize(
    "platform, pointer_size, expected",
    [
        pytest.param("win32", 4, "WinDLL", id="32-bit Windows: stdcall"),
        pytest.param("win32", 8, "CDLL", id="64-bit Windows"),
        pytest.param("linux", 8, "CDLL", id="Linux"),
    ],
)
def test_the_calling_convention_follows_the_platform(monkeypatch, platform, pointer_size,
                                                      expected):
    class WinDLL(ctypes.CDLL):
        pass

    monkeypatch.setattr(ctypes, "WinDLL", WinDLL, raising=False)
    monkeypatch.setattr(sys, "platform", platform)
    monkeypatch.setattr(_library, "POINTER_SIZE", pointer_size)
    assert _library.loader_class().__name__ == expected


def test_debians_pip_installs_a_typed_package_that_drives_the_reader(tmp_path, library_path,
                                                                     emulator):
    need(importlib.util.find_spec("pip") is not None,
         "installing the package needs python3-pip: apt-get install python3-pip")
    target = tmp_path / "site"
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-index",
         "--no-deps", "--disable-pip-version-check", "--no-cache-dir", "--quiet",
         "--target", str(target), str(PACKAGE_SOURCE)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    assert result.returncode == 0, result.stdout
    assert (target / "vurovod" / "py.typed").is_file()

    shutil.copy(library_path, target / "vurovod" / "libvurovod.so")
    port = emulator()
    code = f"import vurovod; print(vurovod.Reader({port!r}).power_up(0).hex())"
    assert run_python(code, target) == "3b021450"
