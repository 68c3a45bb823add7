# SPDX-License-Identifier: Apache-2.0
"""Fixtures for the Python package's tests: the built library and emulator,
a temporary HOME, and a scripted reader on a pseudo-terminal.

VUROVOD_LIBRARY names the built library and VUROVOD_SIM the emulator; run.py
sets both when CTest starts the tests.
"""

import os
import pty
import select
import signal
import subprocess
import sys
import threading
import tty
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest

PACKAGE_SOURCE = Path(__file__).resolve().parents[2] / "bindings" / "python"
sys.path.insert(0, str(PACKAGE_SOURCE))

STX, ETX = 0x02, 0x03
READY = "reader ready on "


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
    emulator started is stopped with SIGTERM at the end of the test."""
    started: List[subprocess.Popen] = []

    def start(*options: str) -> str:
        process = subprocess.Popen([str(sim_path), *options], stdout=subprocess.PIPE, text=True)
        started.append(process)
        assert process.stdout is not None
        ready, _, _ = select.select([process.stdout], [], [], 10)
        assert ready, "the emulator did not report its port"
        line = process.stdout.readline().strip()
        assert line.startswith(READY), line
        return line[len(READY):]

    yield start
    for process in started:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if process.stdout is not None:
            process.stdout.close()


def reply_frame(sw1: int, sw2: int, data: bytes = b"") -> bytes:
    """A reply as the reader frames it: STX, the hex of LEN SW1 SW2 data and
    the xor check byte, ETX."""
    block = bytes([len(data) + 2, sw1, sw2]) + data
    check = 0
    for byte in block:
        check ^= byte
    return bytes([STX]) + (block + bytes([check])).hex().upper().encode() + bytes([ETX])


class ScriptedReader:
    """The far end of a pseudo-terminal that answers each command frame with
    the next reply given to answer(), and keeps every byte the host sent."""

    def __init__(self) -> None:
        self._master, self._slave = pty.openpty()
        tty.setraw(self._slave)
        self.port = os.ttyname(self._slave)
        self.received = bytearray()
        self._replies: List[bytes] = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def answer(self, frame: bytes) -> None:
        with self._lock:
            self._replies.append(frame)

    def _next_reply(self) -> Optional[bytes]:
        with self._lock:
            return self._replies.pop(0) if self._replies else None

    def _serve(self) -> None:
        while not self._stop.is_set():
            ready, _, _ = select.select([self._master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self._master, 1024)
            except OSError:
                continue
            self.received += chunk
            # Command frames are hex text: ETX ends one and appears nowhere else.
            for _ in range(chunk.count(ETX)):
                reply = self._next_reply()
                if reply is not None:
                    os.write(self._master, reply)

    def close(self) -> None:
        self._stop.set()
        self._thread.join()
        os.close(self._master)
        os.close(self._slave)


@pytest.fixture
def scripted_reader() -> Iterator[ScriptedReader]:
    reader = ScriptedReader()
    yield reader
    reader.close()
