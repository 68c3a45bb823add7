# SPDX-License-Identifier: Apache-2.0
"""What the Python tests share: the reader's framing, the opening and closing
sequences, a scripted reader on a pseudo-terminal, the emulator as a process,
and copies of what a test runs as another user.

A test keeps a pseudo-terminal pair open until every process it started on
the pair's path has exited: the kernel hands a closed pair's number to the
next test that asks for one.
"""

import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import tty
from pathlib import Path
from typing import IO, Callable, Iterable, List, Mapping, Optional, Sequence, Union

# The bytes around every exchange, as the Python package has them from the
# library's sources.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bindings" / "python"))
from vurovod._limits import CLOSING_SEQUENCE as CLOSING  # noqa: E402
from vurovod._limits import OPENING_SEQUENCE as OPENING  # noqa: E402

__all__ = ["CLOSING", "ETX", "OPENING", "READY", "STX", "Emulator", "ReachableCopies",
           "ScriptedReader", "check_byte", "command_frame", "end_with_parent", "frame",
           "reply_frame"]

STX, ETX = b"\x02", b"\x03"
READY = "reader ready on "

# Generous: the machine may be busy.
START_TIMEOUT_S = 30
STOP_TIMEOUT_S = 30


def frame(text: Union[str, bytes]) -> bytes:
    """Hex text between STX and ETX, as both sides put it on the line."""
    return STX + (text.encode("ascii") if isinstance(text, str) else text) + ETX


def check_byte(block: bytes) -> int:
    check = 0
    for byte in block:
        check ^= byte
    return check


def command_frame(command: int, data: bytes) -> bytes:
    """A command frame as the host sends it: the length byte (the command
    byte and the data, modulo 256), the command byte, the data and the xor
    check byte, in upper-case hex."""
    block = bytes([(len(data) + 1) & 0xFF, command]) + bytes(data)
    return frame((block + bytes([check_byte(block)])).hex().upper())


def reply_frame(sw1: int, sw2: int, data: bytes = b"") -> bytes:
    """A reply as the reader frames it: the length byte (the status word and
    the data), SW1, SW2, the data and the xor check byte."""
    block = bytes([len(data) + 2, sw1, sw2]) + bytes(data)
    return frame((block + bytes([check_byte(block)])).hex().upper())


class ScriptedReader:
    """A reader on a pseudo-terminal that answers each command frame with the
    next reply given to it, and keeps every byte it received. The host opens
    port."""

    def __init__(self, replies: Iterable[bytes] = ()) -> None:
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # a serial line: no echo, no line editing
        self.port = os.ttyname(self.slave)
        self.received = bytearray()
        self._replies: List[bytes] = list(replies)
        self._lock = threading.Lock()
        self._frames = 0  # command frames taken, answered or not
        self._framed = threading.Condition(self._lock)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def answer(self, reply: bytes) -> None:
        """Queues the reply to the next command frame."""
        with self._lock:
            self._replies.append(reply)

    def _next_reply(self) -> Optional[bytes]:
        with self._lock:
            self._frames += 1
            self._framed.notify_all()
            return self._replies.pop(0) if self._replies else None

    def wait_for_frames(self, count: int, timeout: float = STOP_TIMEOUT_S) -> bool:
        """Waits until count command frames have come, each answered with the
        reply queued for it or, with none, not at all; False after timeout."""
        with self._framed:
            return self._framed.wait_for(lambda: self._frames >= count, timeout)

    def _serve(self) -> None:
        pending = bytearray()
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                if self._stopping.is_set():
                    return
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                continue
            self.received += data
            pending += data
            # Command frames are hex text: ETX ends one and appears nowhere else.
            while ETX[0] in pending:
                del pending[:pending.index(ETX[0]) + 1]
                reply = self._next_reply()
                if reply is not None:
                    os.write(self.master, reply)

    def close(self) -> None:
        """Stops serving once the line is quiet, taking in what is still on
        it, and closes the pair. Only after every process given the port has
        exited."""
        if self._stopping.is_set():
            return
        self._stopping.set()
        self._thread.join(timeout=STOP_TIMEOUT_S)
        os.close(self.master)
        os.close(self.slave)

    def __enter__(self) -> "ScriptedReader":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()


def free_port() -> int:
    """A TCP port on 127.0.0.1 that nothing holds now, for a server a test
    starts."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def listening(port: int) -> bool:
    """Whether something listens on TCP port (IPv4 or IPv6), read from /proc
    without knocking: ser2net takes one connection at a time."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                return True
    return False


def end_with_parent() -> None:
    """For preexec_fn: the child gets SIGTERM when the test process goes, so
    that nothing outlives a killed test."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Emulator:
    """vurovod-sim on its own pseudo-terminal: started with the options, it is
    ready when it has printed its port. Raises RuntimeError, with the emulator
    stopped, when it does not say it is ready."""

    def __init__(self, sim: Union[str, "os.PathLike[str]"], options: Sequence[str] = (),
                 env: Optional[Mapping[str, str]] = None,
                 stderr: Union[int, IO[str], None] = subprocess.DEVNULL,
                 preexec_fn: Optional[Callable[[], None]] = None) -> None:
        self.process = subprocess.Popen([str(sim), *options], stdout=subprocess.PIPE,
                                        stderr=stderr, env=env, text=True,
                                        preexec_fn=preexec_fn)
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT_S)
        line = self.process.stdout.readline().strip() if ready else ""
        if not line.startswith(READY):
            self.close()
            raise RuntimeError(f"vurovod-sim {' '.join(options)} printed {line!r}, "
                               "not a ready line")
        self.port = line[len(READY):]

    def close(self) -> None:
        """Stops the emulator (SIGTERM, then SIGKILL) and waits for it."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout is not None:
            self.process.stdout.close()

    def __enter__(self) -> "Emulator":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()


class ReachableCopies:
    """Copies of files and folders for a test that runs them as another user.
    The tree may lie under a folder that others cannot enter (a 0700 home, a
    container's /root, mktemp -d), where such a user cannot load the library
    or import the package. The copies sit in a fresh folder of the temporary
    directory that everyone may enter and read and only its owner may
    change, so the other user can use them and cannot replace them."""

    def __init__(self) -> None:
        self.path = Path(tempfile.mkdtemp(prefix="vurovod-copies-"))
        self.path.chmod(0o755)

    def add(self, source: Path, name: str) -> Path:
        """Copies a file or a folder (without its __pycache__) as name."""
        copy = self.path / name
        if source.is_dir():
            shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copyfile(source, copy)
        for path in [copy, *copy.rglob("*")]:
            path.chmod(0o755 if path.is_dir() or os.access(path, os.X_OK) else 0o644)
        return copy

    def closed_above(self) -> Optional[Path]:
        """None when others can reach the folder, else the first folder above
        it that they cannot pass through (TMPDIR may name one)."""
        for folder in self.path.parents:
            if not folder.stat().st_mode & 0o001:
                return folder
        return None

    def close(self) -> None:
        shutil.rmtree(self.path)

    def __enter__(self) -> "ReachableCopies":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()
