# SPDX-License-Identifier: Apache-2.0
"""Fixtures for the Python package's tests: the built library and emulator,
a temporary HOME, and a scripted reader on a pseudo-terminal.

VUROVOD_LIBRARY names the built library and VUROVOD_SIM the emulator; run.py
sets both when CTest starts the tests.
"""

import os
import sys
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

TREE = Path(__file__).resolve().parents[2]
PACKAGE_SOURCE = TREE / "bindings" / "python"
sys.path.insert(0, str(PACKAGE_SOURCE))
sys.path.insert(0, str(TREE / "tests" / "kit"))

from vurovod_testkit import Emulator, ScriptedReader  # noqa: E402


def need(available: bool, message: str) -> None:
    """Skips the test when something it needs is missing; in CI that fails it."""
    if not available:
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)


def required_path(variable: str) -> Path:
    value = os.environ.get(variable)
    if not value or not Path(value).is_file():
        pytest.exit(f"{variable} must name the built file (run the tests through CTest)", 2)
    return Path(value)


@pytest.fixture(scope="session")
def library_path() -> Path:
    return required_path("VUROVOD_LIBRARY")


@pytest.fixture(scope="session")
def sim_path() -> Path:
    return required_path("VUROVOD_SIM")


@pytest.fixture(scope="session", autouse=True)
def temporary_home(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    """The library appends its trace to $HOME/VUROVOD.log: keep it out of the
    real home."""
    home = tmp_path_factory.mktemp("home")
    saved = os.environ.get("HOME")
    os.environ["HOME"] = str(home)
    yield home
    if saved is None:
        del os.environ["HOME"]
    else:
        os.environ["HOME"] = saved


@pytest.fixture
def emulator(sim_path: Path) -> Iterator[Callable[..., str]]:
    """Starts vurovod-sim with the given options and returns its port; every
    emulator started is stopped at the end of the test."""
    started: List[Emulator] = []

    def start(*options: str) -> str:
        started.append(Emulator(sim_path, options, stderr=None))
        return started[-1].port

    yield start
    for emulator in started:
        emulator.close()


@pytest.fixture
def scripted_reader() -> Iterator[ScriptedReader]:
    with ScriptedReader() as reader:
        yield reader
