# SPDX-License-Identifier: Apache-2.0
"""The wheel that carries the library: its platform tag as the library's needs
allow it, installed into a fresh venv and driving the emulator with no other
library to be had, and a library asked for by name still winning over it."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest
from conftest import PACKAGE_SOURCE, need
from test_build import VERSION, pip, run

sys.path.insert(0, str(PACKAGE_SOURCE))
import build_backend  # noqa: E402

# Prints where the library that the package loaded lies, then the card's answer.
LOADED = ("import sys, vurovod\n"
          "atr = vurovod.Reader(sys.argv[1]).power_up(0)\n"
          "maps = open('/proc/self/maps').read().split('\\n')\n"
          "print(sorted({line.split()[-1] for line in maps if 'libvurovod' in line}))\n"
          "print(atr.hex())\n")


def objdump(path, option):
    tool = shutil.which("objdump")
    need(tool is not None, "reading the library's headers needs objdump: apt-get install binutils")
    return subprocess.run([tool, option, str(path)], stdout=subprocess.PIPE, text=True,
                          check=True, env=dict(os.environ, LC_ALL="C")).stdout


def fresh_venv(folder):
    need(importlib.util.find_spec("ensurepip") is not None,
         "making a venv needs python3-venv: apt-get install python3-venv")
    run([sys.executable, "-m", "venv", folder])
    return folder / "bin" / "python"


@pytest.fixture(scope="module")
def wheel(library_path, tmp_path_factory):
    folder = tmp_path_factory.mktemp("wheel")
    return folder / build_backend.build_wheel(str(folder), {"library": str(library_path)})


def test_the_tag_is_the_oldest_manylinux_the_library_allows(wheel, library_path):
    """Read with objdump, not readelf as the backend does: every library the
    library needs is glibc's, and the tag names the newest glibc version it
    needs, so pip installs the wheel on every system with that glibc or newer."""
    headers = objdump(library_path, "-p")
    needed = set(re.findall(r"^\s*NEEDED\s+(\S+)", headers, re.M))
    assert needed and needed <= build_backend.GLIBC_LIBRARIES, needed
    versions = re.findall(r"^\s*0x[0-9a-f]+ 0x[0-9a-f]+ \d+ (\S+)$", headers, re.M)
    assert versions and all(name.startswith("GLIBC_2.") for name in versions), versions
    newest = max(int(name.split(".")[1]) for name in versions)
    assert wheel.name == f"vurovod-{VERSION}-py3-none-manylinux_2_{newest}_x86_64.whl"


def test_a_library_that_needs_more_than_glibc_is_tagged_linux(sim_path):
    """The emulator is a C++ program that needs libstdc++, whose symbol
    versions no glibc version bounds."""
    platform, why = build_backend.elf_platform(sim_path)
    assert platform == "linux_x86_64"
    assert "libstdc++.so.6" in why


def test_the_wheel_holds_the_library_the_licence_and_a_record_of_both(wheel, library_path):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        library = archive.getinfo("vurovod/libvurovod.so")
        assert archive.read(library) == library_path.read_bytes()
        assert (library.external_attr >> 16) & 0o777 == 0o755
        info = f"vurovod-{VERSION}.dist-info"
        assert archive.read(f"{info}/LICENSE") == (PACKAGE_SOURCE.parents[1] / "LICENSE").read_bytes()
        tag = wheel.name[len(f"vurovod-{VERSION}-"):-len(".whl")]
        assert archive.read(f"{info}/WHEEL").decode().splitlines()[2:] == [
            "Root-Is-Purelib: false", f"Tag: {tag}"]
        record = {line.split(",")[0] for line in archive.read(f"{info}/RECORD").decode().splitlines()}
    assert record == set(names)


def test_the_source_archive_holds_the_licence(tmp_path):
    with tarfile.open(tmp_path / build_backend.build_sdist(str(tmp_path))) as archive:
        licence = archive.extractfile(f"vurovod-{VERSION}/LICENSE").read()
    assert licence == (PACKAGE_SOURCE.parents[1] / "LICENSE").read_bytes()


def test_pip_builds_the_same_wheel_from_the_config_setting(wheel, library_path, tmp_path):
    venv = fresh_venv(tmp_path / "venv")
    run(pip(venv, "wheel", "--no-deps", "--wheel-dir", tmp_path / "out",
            "--config-settings", f"library={library_path}", PACKAGE_SOURCE))
    assert (tmp_path / "out" / wheel.name).read_bytes() == wheel.read_bytes()


def test_the_wheel_in_a_fresh_venv_drives_the_reader_with_its_own_library(
        wheel, library_path, emulator, tmp_path):
    """Nothing in the environment names a library, and the build's folder is
    on no loader path: the package loads the copy inside it."""
    venv = fresh_venv(tmp_path / "venv")
    assert f"Successfully installed vurovod-{VERSION}" in run(pip(venv, "install", wheel))
    env = {name: value for name, value in os.environ.items()
           if name not in ("VUROVOD_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    loaded, answer = run([venv, "-c", LOADED, emulator()], env=env, cwd="/").splitlines()
    site = run([venv, "-c", "import vurovod, os; print(os.path.dirname(vurovod.__file__))"],
               env=env, cwd="/").strip()
    assert loaded == repr([str(Path(site).resolve() / "libvurovod.so")])
    assert Path(site).is_relative_to(tmp_path / "venv")
    assert answer == "3b021450"


@pytest.mark.parametrize("asked", ["path", "name"])
def test_a_library_asked_for_wins_over_the_wheels_own(asked, wheel, library_path, emulator,
                                                      tmp_path):
    """VUROVOD_LIBRARY names a file, or a bare name that the system's loader
    looks up (here on LD_LIBRARY_PATH, as in /usr/lib for a system library)."""
    venv = fresh_venv(tmp_path / "venv")
    run(pip(venv, "install", wheel))
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if asked == "path":
        env["VUROVOD_LIBRARY"] = str(library_path)
    else:
        env["VUROVOD_LIBRARY"] = "libvurovod.so.0"
        env["LD_LIBRARY_PATH"] = str(library_path.parent)
    loaded, answer = run([venv, "-c", LOADED, emulator()], env=env, cwd="/").splitlines()
    assert loaded == repr([str(library_path.resolve())])
    assert answer == "3b021450"


def test_pipx_installs_the_wheel_as_a_command_that_drives_the_reader(wheel, emulator, tmp_path):
    """pipx (Debian's) in folders of the test's own, with nothing to fetch."""
    pipx = shutil.which("pipx")
    need(pipx is not None, "the pipx test needs pipx: apt-get install pipx")
    env = {name: value for name, value in os.environ.items()
           if name not in ("VUROVOD_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(PIPX_HOME=str(tmp_path / "pipx"), PIPX_BIN_DIR=str(tmp_path / "bin"),
               PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1",
               USE_EMOJI="0")
    output = run([pipx, "install", "--python", sys.executable, wheel], env=env, cwd=tmp_path)
    assert "vurovod-python" in output
    said = run([tmp_path / "bin" / "vurovod-python", emulator()], env=env, cwd="/").splitlines()
    inside = tmp_path / "pipx" / "venvs" / "vurovod"
    assert said[0].startswith(f"vurovod {VERSION}, library {inside.resolve()}/")
    assert said[0].endswith("/site-packages/vurovod/libvurovod.so")
    assert said[1] == "ATR 3B 02 14 50"
