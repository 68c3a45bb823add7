# SPDX-License-Identifier: Apache-2.0
"""Calls bounded in time, and interruptible.

A call of the library cannot be left half-way: a Reader with a timeout makes
its calls in a worker process of its own, forked from this one (the library is
fork-safe), and kills it when the deadline passes or Ctrl-C comes. A killed
worker never gives the line back: while a bounded call runs this process holds
a descriptor of the line as well (without a lock), with which it clears the
exclusivity the killed worker's library set, and which keeps what the reader
sends after the worker has gone.

The reader may still carry out a command whose call was stopped, and answer
it: the port is marked in this process, and its next call lets the line fall
silent before it sends anything and takes its reply only when nothing follows
it, as the library does itself after a failed exchange.
"""

import ctypes
import os
import select
import signal
import struct
import sys
import threading
import time
from typing import Callable, Optional, Set

if sys.platform != "win32":  # bounded calls need fork: POSIX only
    import fcntl
    import termios

from ._errors import has_reply
from ._limits import ATR_BUFFER_SIZE, ERR_FORMAT, RESPONSE_BUFFER_SIZE, STATUS_BLOCK_SIZE

QUIET_S = 1.0  # VUROVOD_QUIET_MS: a reader sends a reply without pauses
SETTLE_S = 8.0  # VUROVOD_SETTLE_MS: a line that sends longer is no reader's

# The ports of this process whose last call was stopped: the reader may still
# answer it.
UNSETTLED: Set[bytes] = set()
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=UNSETTLED.clear)

POWER_UP, POWER_DOWN, TRANSMIT = b"U", b"D", b"T"
TEXT_SIZE = 128
_REPLY = struct.Struct(f"<iI{ATR_BUFFER_SIZE}s{STATUS_BLOCK_SIZE}s{TEXT_SIZE}s")
_LENGTH = struct.Struct("<H")
_PR_SET_PDEATHSIG = 1
# Looked up here: a worker forked while another thread loads a library must
# not wait for the loader's lock.
_LIBC = ctypes.CDLL(None) if sys.platform.startswith("linux") else None
_TIOCGEXCL = 0x80045440  # Linux; where termios lacks it, exclusivity is not looked at


class Answer:
    """What one call gave: the result, the reply data, the status block and
    the library's text for the result, as the process that called left it."""

    __slots__ = ("result", "data", "status", "text")

    def __init__(self, result: int, data: bytes, status: bytes, text: Optional[bytes]) -> None:
        self.result = result
        self.data = data
        self.status = status
        self.text = text


def refused(result: int) -> Answer:
    return Answer(result, b"", bytes(STATUS_BLOCK_SIZE), None)


def hold_line(port: bytes) -> Optional[int]:
    """This process's own descriptor of the line, or None when the port is no
    terminal or cannot be opened (the library then refuses it too)."""
    try:
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    if not os.isatty(fd):
        os.close(fd)
        return None
    return fd


def _exclusive(fd: int) -> bool:
    if not sys.platform.startswith("linux"):
        return False
    value = ctypes.c_int(0)
    try:
        fcntl.ioctl(fd, _TIOCGEXCL, value)
    except OSError:
        return False
    return value.value != 0


def _heard(fd: int, seconds: float) -> bool:
    """Whether the line sends anything within seconds; what it sends is dropped."""
    try:
        ready, _, _ = select.select([fd], [], [], seconds)
        return bool(ready) and len(os.read(fd, 256)) > 0
    except OSError:
        return False  # hung up: nothing more comes


def settle(fd: int) -> int:
    """Reads and drops until the line has been silent for QUIET_S, SETTLE_S at
    most: 0 once it is, ERR_FORMAT while it still sends. A line that another
    program holds is left to it: the library refuses it anyway."""
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return 0
    try:
        end = time.monotonic() + SETTLE_S
        while _heard(fd, QUIET_S):
            if time.monotonic() >= end:
                return ERR_FORMAT
        return 0
    finally:
        fcntl.flock(fd, fcntl.LOCK_UN)


def guarded(port: bytes, call: Callable[[], Answer]) -> Answer:
    """A call on a port marked unsettled: the line falls silent first, and a
    reply counts only when nothing follows it. Another port's mark costs
    nothing here."""
    if port not in UNSETTLED:
        return call()
    held = hold_line(port)
    if held is None:
        return call()
    try:
        if settle(held) != 0:
            return refused(ERR_FORMAT)
        answer = call()
        if has_reply(answer.result):
            if _heard(held, QUIET_S):
                return refused(ERR_FORMAT)
            UNSETTLED.discard(port)
        return answer
    finally:
        os.close(held)


def _read_exactly(fd: int, size: int) -> bytes:
    data = b""
    while len(data) < size:
        piece = os.read(fd, size - len(data))
        if not piece:
            break
        data += piece
    return data


def _serve(library: ctypes.CDLL, port: bytes, requests: int, replies: int) -> None:
    """The worker's loop: one request, one call, one reply, until the pipe ends."""
    atr = (ctypes.c_ubyte * ATR_BUFFER_SIZE)()
    response = (ctypes.c_ubyte * RESPONSE_BUFFER_SIZE)()
    status = (ctypes.c_ubyte * STATUS_BLOCK_SIZE)()
    atr_length = ctypes.c_uint32(0)
    response_length = ctypes.c_ubyte(0)
    text = ctypes.create_string_buffer(TEXT_SIZE)
    while True:
        head = _read_exactly(requests, _LENGTH.size)
        if len(head) < _LENGTH.size:
            return
        request = _read_exactly(requests, _LENGTH.unpack(head)[0])
        operation, slot = request[:1], request[1]
        data = b""
        if operation == POWER_UP:
            result = library.vuroVodPowerUp(slot, atr, ctypes.byref(atr_length), port)
            data = bytes(atr)[: min(atr_length.value, ATR_BUFFER_SIZE - 1)]
        elif operation == POWER_DOWN:
            result = library.vuroVodPowerDown(slot, port)
        else:
            cla, ins, p1, p2, lc = request[2:7]
            command, le = request[7:7 + lc], request[7 + lc]
            result = library.vuroVodCommunication(slot, cla, ins, p1, p2, lc, command, le,
                                                  response, response_length, status, port)
            data = bytes(response)[: response_length.value]
        library.zelkGetErrorInfo(result, text)
        os.write(replies, _REPLY.pack(result, len(data), data, bytes(status), text.raw))


class Worker:
    """The worker process of one Reader, started at its first bounded call and
    again after one was stopped."""

    def __init__(self, library: ctypes.CDLL, port: bytes) -> None:
        self._library = library
        self._port = port
        self._lock = threading.Lock()
        self._pid = 0
        self._requests = -1
        self._replies = -1

    def _start(self) -> None:
        requests_in, requests_out = os.pipe()
        replies_in, replies_out = os.pipe()
        pid = os.fork()
        if pid == 0:  # the worker: nothing of the caller's code runs here
            try:
                signal.signal(signal.SIGINT, signal.SIG_IGN)
                if _LIBC is not None:
                    # Should this process die without killing it, it goes too.
                    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
                os.close(requests_out)
                os.close(replies_in)
                _serve(self._library, self._port, requests_in, replies_out)
            finally:
                os._exit(0)
        os.close(requests_in)
        os.close(replies_out)
        self._pid, self._requests, self._replies = pid, requests_out, replies_in

    def stop(self) -> None:
        """Kills the worker, if there is one, and reaps it."""
        if self._pid == 0:
            return
        try:
            os.kill(self._pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self._pid, 0)
        os.close(self._requests)
        os.close(self._replies)
        self._pid = 0

    def _await(self, deadline: float) -> Optional[bytes]:
        reply = b""
        while len(reply) < _REPLY.size:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self._replies], [], [], min(left, 86400.0))
            if ready:
                piece = os.read(self._replies, _REPLY.size - len(reply))
                if not piece:
                    return None  # the worker died: no answer
                reply += piece
        return reply

    def call(self, request: bytes, timeout: float) -> Optional[Answer]:
        """Makes one call in the worker: its answer, or None when the deadline
        passed first. Ctrl-C (KeyboardInterrupt) and any other exception
        while waiting stop the call and pass on."""
        deadline = time.monotonic() + timeout
        with self._lock:
            return self._call(request, deadline)

    def _call(self, request: bytes, deadline: float) -> Optional[Answer]:
        port = self._port
        held = hold_line(port)
        try:
            unsettled = port in UNSETTLED
            if unsettled and held is not None and settle(held) != 0:
                return refused(ERR_FORMAT)
            exclusive_before = held is not None and _exclusive(held)
            if self._pid == 0:
                self._start()
            try:
                os.write(self._requests, _LENGTH.pack(len(request)) + request)
                reply = self._await(deadline)
            except BaseException:
                # Ctrl-C, or anything else, once the request may be out: the
                # worker goes, and no answer of it is left for the next call.
                self._stopped(held, exclusive_before)
                raise
            if reply is None:
                self._stopped(held, exclusive_before)
                if held is not None and settle(held) == 0:
                    UNSETTLED.discard(port)
                return None
            result, length, data, status, text = _REPLY.unpack(reply)
            answer = Answer(result, data[:length], status, text.split(b"\0", 1)[0])
            # A failed exchange the worker's own library marks, as in one
            # process: the worker lives on.
            if has_reply(result):
                if unsettled and held is not None and _heard(held, QUIET_S):
                    return refused(ERR_FORMAT)
                UNSETTLED.discard(port)
            return answer
        finally:
            if held is not None:
                os.close(held)

    def _stopped(self, held: Optional[int], exclusive_before: bool) -> None:
        self.stop()
        if held is not None and not exclusive_before:
            try:
                fcntl.ioctl(held, termios.TIOCNXCL)
            except OSError:
                pass
        UNSETTLED.add(self._port)
