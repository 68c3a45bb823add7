# SPDX-License-Identifier: Apache-2.0
"""The reader on one serial port."""

import ctypes
import functools
import math
import operator
import os
import struct
import sys
import weakref
from typing import Callable, NamedTuple, Optional, Tuple, Union

from . import _library, _worker
from ._worker import UNSETTLED
from ._apdu import BytesLike, split_apdu
from ._atr import atr_problem
from ._diagnosis import CALLS_UNDER_WAY, port_problem
from ._errors import VurovodError, has_reply, result_meaning
from ._limits import (ATR_BUFFER_SIZE, ERR_FORMAT, ERR_RECEIVE_TIMEOUT, MAX_COMMAND_DATA,
                      RESPONSE_BUFFER_SIZE, STATUS_BLOCK_SIZE)
from ._transfer import CHAININGS, transfer

PortName = Union[str, bytes, "os.PathLike[str]"]

_Answer = ctypes.c_ubyte * ATR_BUFFER_SIZE
_Response = ctypes.c_ubyte * RESPONSE_BUFFER_SIZE
_Status = ctypes.c_ubyte * STATUS_BLOCK_SIZE


class Response(NamedTuple):
    """A card's reply to a command APDU: the response data and the status word."""

    data: bytes
    sw1: int
    sw2: int


def _port_name(port: PortName) -> bytes:
    name = os.fspath(port)
    if isinstance(name, str):
        # The library opens the port with the platform's narrow-character call.
        name = name.encode("mbcs") if sys.platform == "win32" else os.fsencode(name)
    if b"\0" in name:
        raise ValueError("a port name cannot hold a NUL byte")
    return name


def _timeout_seconds(timeout: Optional[float]) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout is a number of seconds or None, not {timeout!r}")
    if math.isnan(timeout) or timeout <= 0:
        raise ValueError(f"timeout is a number of seconds above 0, not {timeout!r}")
    if sys.platform == "win32":
        raise ValueError("timeout= needs a worker process made with fork, which Windows lacks")
    return float(timeout)


def _slot_number(slot: int) -> int:
    number = operator.index(slot)
    if not 0 <= number <= 255:
        raise ValueError(f"a slot number is 0 to 255, not {number}")
    return number


class Reader:
    """The card reader on a serial port, e.g. Reader("/dev/ttyUSB0") or
    Reader("COM3").

    Every call stands alone: the library opens the port, exchanges one command
    with the reader and closes the port again, so a Reader holds nothing open
    and needs no closing. A call blocks until the reader answers; a reader that
    stays silent holds it for up to 300 s per reply byte. The interpreter lock
    is released meanwhile, and calls on different ports may run at once from
    different threads; a port that is in use, by this process or another,
    fails at once with -2.

    With timeout=S (seconds, float("inf") for no bound) every call is
    bounded: it runs in a worker process of the Reader's own, which is killed
    when S seconds pass first (TimeoutError) or Ctrl-C comes
    (KeyboardInterrupt at once); the port can be used again at once. Without
    it a call runs in the calling thread, and Ctrl-C takes effect only once
    the call returns.

    Slots are 0 to 255; any other number raises ValueError.

    get_response (on by default, as an APDU-level reader and the PC/SC
    driver do it) has transmit() join a T=0 card's 61 xx answers with GET
    RESPONSE and send a command again with the Le a 6C xx asks for, so that
    answers of any length up to 64 KiB come back whole; off, the card's
    61 xx and 6C xx come back for the caller to handle. chaining carries
    commands with more than 247 data bytes: "chain" (ISO/IEC 7816-4 command
    chaining) or "envelope" (T=0 ENVELOPE); None (the default) refuses them,
    as the card must support the one chosen.
    """

    def __init__(self, port: PortName, timeout: Optional[float] = None, *,
                 get_response: bool = True, chaining: Optional[str] = None) -> None:
        """Raises OSError when the library cannot be found or loaded, ValueError
        for a port name with a NUL byte in it, a timeout that is not above 0
        (or on Windows, which has no fork) or an unknown chaining, TypeError for
        a timeout that is no number."""
        if chaining not in CHAININGS:
            raise ValueError(f"chaining is None, 'chain' or 'envelope', not {chaining!r}")
        self._name = os.fspath(port)
        self._port = _port_name(port)
        self._timeout = _timeout_seconds(timeout)
        self._library = _library.load()
        self._get_response = bool(get_response)
        self._chaining = chaining
        self._worker: Optional[_worker.Worker] = None
        if self._timeout is not None:
            self._worker = _worker.Worker(self._library, self._port)
            # The worker goes with the Reader, and at the latest at exit.
            self._finalizer = weakref.finalize(self, self._worker.stop)

    @property
    def timeout(self) -> Optional[float]:
        """The bound of each call in seconds, or None."""
        return self._timeout

    def close(self) -> None:
        """Ends the worker process of a Reader with a timeout (the next call
        starts another); nothing to do for one without."""
        if self._worker is not None:
            self._worker.stop()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def _bounded(self, request: bytes) -> _worker.Answer:
        assert self._worker is not None and self._timeout is not None
        answer = self._worker.call(request, self._timeout)
        if answer is None:
            raise TimeoutError(
                f"no answer from the reader on {self._name!r} within {self._timeout:g} s; "
                "the call was stopped, and the card may have carried the command out")
        return answer

    @property
    def port(self) -> Union[str, bytes]:
        """The port name as it was given."""
        return self._name

    def __repr__(self) -> str:
        if self._timeout is not None:
            return f"Reader({self._name!r}, timeout={self._timeout!r})"
        return f"Reader({self._name!r})"

    def _error(self, result: int, text: Optional[bytes] = None) -> VurovodError:
        # The text of a call made in the worker is the worker's library's.
        if text is not None and result != ERR_RECEIVE_TIMEOUT:
            decoded = text.decode("gb2312", errors="replace")
            return VurovodError(result, decoded, result_meaning(result, decoded))
        # A port that cannot be used gives -2 at once, as a reader that stays
        # silent does after its time-outs: the system can tell them apart,
        # once the caller asks.
        if result != ERR_RECEIVE_TIMEOUT:
            return VurovodError.from_code(result)
        return VurovodError.from_code(result, diagnose=functools.partial(port_problem, self._port))

    def power_up(self, slot: int = 0) -> bytes:
        """Powers up the card in a slot and returns its answer (0 to 253 bytes).

        Raises VurovodError for every result other than 0: a status word other
        than 90 00 (a slot without a card gives 60 00, code 251) as well as a
        reply that never came or was spoilt (-2, -3, -11, -12). An answer that
        is no answer to reset (its first byte neither 3B nor 3F, or fewer bytes
        than it announces: a line out of step can hand over another command's
        reply) raises VurovodError with code ERR_FORMAT and a diagnosis that
        shows the answer.
        """
        slot = _slot_number(slot)
        if self._worker is None and not UNSETTLED:
            atr = _Answer()
            length = ctypes.c_uint32(0)
            CALLS_UNDER_WAY.append(self._port)
            try:
                result = self._library.vuroVodPowerUp(slot, atr, ctypes.byref(length), self._port)
            finally:
                CALLS_UNDER_WAY.remove(self._port)
            if result != 0:
                raise self._error(result)
            answer = memoryview(atr)[: min(length.value, ATR_BUFFER_SIZE - 1)].tobytes()
        else:
            answer = self._power_up_with_care(slot)
        verdict, reason = atr_problem(answer)
        if verdict != "ok":
            shown = answer.hex(" ").upper() or "nothing"
            raise VurovodError.from_code(
                ERR_FORMAT,
                f"the answer to power-up, {shown}, is no answer to reset ({reason}): "
                "the line may be out of step with the reader; power up again")
        return answer

    def _power_up_with_care(self, slot: int) -> bytes:
        """power_up() bounded, or on a port left unsettled."""
        if self._worker is not None:
            answer = self._bounded(_worker.POWER_UP + bytes([slot]))
        else:
            atr = _Answer()
            length = ctypes.c_uint32(0)

            def call() -> _worker.Answer:
                result = self._library.vuroVodPowerUp(slot, atr, ctypes.byref(length), self._port)
                data = memoryview(atr)[: min(length.value, ATR_BUFFER_SIZE - 1)].tobytes()
                return _worker.Answer(result, data, b"", None)

            answer = self._guarded(call)
        if answer.result != 0:
            raise self._error(answer.result, answer.text)
        return answer.data

    def _guarded(self, call: "Callable[[], _worker.Answer]") -> _worker.Answer:
        CALLS_UNDER_WAY.append(self._port)
        try:
            return _worker.guarded(self._port, call)
        finally:
            CALLS_UNDER_WAY.remove(self._port)

    def power_down(self, slot: int = 0) -> None:
        """Powers down the card in a slot. Raises VurovodError for every result
        other than 0, as power_up() does."""
        slot = _slot_number(slot)
        if self._worker is None and not UNSETTLED:
            CALLS_UNDER_WAY.append(self._port)
            try:
                result = self._library.vuroVodPowerDown(slot, self._port)
            finally:
                CALLS_UNDER_WAY.remove(self._port)
        elif self._worker is not None:
            answer = self._bounded(_worker.POWER_DOWN + bytes([slot]))
            if answer.result != 0:
                raise self._error(answer.result, answer.text)
            return
        else:
            result = self._guarded(lambda: _worker.Answer(
                self._library.vuroVodPowerDown(slot, self._port), b"", b"", None)).result
        if result != 0:
            raise self._error(result)

    def _frame(self, slot: int, cla: int, ins: int, p1: int, p2: int, data: bytes,
               le: int) -> Tuple[int, bytes, int, int]:
        """One call of the library: (result, data, sw1, sw2)."""
        if self._worker is not None or UNSETTLED:
            answer = self._transmit_with_care(slot, cla, ins, p1, p2, data, le)
            return 0, answer.data, answer.sw1, answer.sw2
        response = _Response()
        length = ctypes.c_ubyte()
        status = _Status()
        # The library only reads the data: it is passed without a copy.
        result = self._library.vuroVodCommunication(
            slot, cla, ins, p1, p2, len(data), data, le, response, length, status, self._port)
        return result, memoryview(response)[: length.value].tobytes(), status[0], status[1]

    def transmit(self, apdu: BytesLike, slot: int = 0) -> Response:
        """Sends one command APDU to the card in a slot and returns
        (data, sw1, sw2).

        The APDU is CLA INS P1 P2 [Lc data] [Le] (ISO/IEC 7816-4 cases 1 to 4,
        short or extended); a malformed APDU, or one with more than 247 data
        bytes (what one frame can carry) while chaining is None, raises
        ValueError before anything is sent. The reader is always sent an Le
        byte: 00 when the APDU has none or asks for 256 bytes or more.

        With get_response, an answer longer than one frame (253 bytes) is
        joined from the card's 61 xx steps, each one call of the library;
        an answer longer than the APDU's Le or 64 KiB, or a card that says
        61 xx without end, raises VurovodError with code ERR_FORMAT, never a
        cut answer.

        Every valid reply is returned, whatever its status word: 6A 82 or
        63 C2 are the card's answer, for the caller to judge
        (status_meaning() gives their English meaning). Only a reply that
        never came or was spoilt raises VurovodError: -2 (no reply in time,
        or the port missing, in use or no serial port), -3 (the reader
        abandoned the reply), -11 (wrong check byte), -12 (wrong layout).
        """
        cla, ins, p1, p2, data, le = split_apdu(apdu)
        slot = _slot_number(slot)
        if len(data) > MAX_COMMAND_DATA and self._chaining is None:
            raise ValueError(f"a command carries at most {MAX_COMMAND_DATA} data bytes in one "
                             f"frame, this one {len(data)}, and chaining is off")
        if self._worker is not None or UNSETTLED:
            return self._transmit_with_care_whole(apdu, slot, cla, ins, p1, p2, data, le)
        if len(data) > MAX_COMMAND_DATA:
            CALLS_UNDER_WAY.append(self._port)
            try:
                return self._transfer(apdu, slot, None)
            finally:
                CALLS_UNDER_WAY.remove(self._port)
        response = _Response()
        length = ctypes.c_ubyte()
        status = _Status()
        CALLS_UNDER_WAY.append(self._port)
        try:
            # The library only reads the data: it is passed without a copy.
            result = self._library.vuroVodCommunication(
                slot, cla, ins, p1, p2, len(data), data, le, response, length, status,
                self._port)
            if not has_reply(result):
                raise self._error(result)
            answer = memoryview(response)[: length.value].tobytes()
            sw1 = status[0]
            # One frame was all: the card has no more to give, and gave no more
            # than the Le asked for.
            if (not self._get_response or (sw1 != 0x61 and sw1 != 0x6C)) and (
                    le == 0 or len(answer) <= le):
                return Response(answer, sw1, status[1])
            return self._transfer(apdu, slot, (result, answer, sw1, status[1]))
        finally:
            CALLS_UNDER_WAY.remove(self._port)

    def _transfer(self, apdu: BytesLike, slot: int,
                  first: Optional[Tuple[int, bytes, int, int]]) -> Response:
        """The rest of a transfer whose first frame gave first (None: not sent yet)."""
        pending = [first] if first is not None else []

        def send(cla: int, ins: int, p1: int, p2: int, data: bytes,
                 le: int) -> Tuple[int, bytes, int, int]:
            if pending:
                return pending.pop()
            return self._frame(slot, cla, ins, p1, p2, data, le)

        outcome = transfer(bytes(apdu), send, self._get_response, self._chaining)
        if outcome.problem == "ok":
            return Response(outcome.data, outcome.sw1, outcome.sw2)
        if outcome.problem == "no-reply":
            raise self._error(outcome.result)
        reasons = {
            "over-le": "the card answered more bytes than the APDU's Le asks for",
            "over-buffer": "the answer is longer than 64 KiB",
            "over-limit": "the answer is longer than 64 KiB",
            "endless": f"the card still had more to give (61 xx) after {outcome.frames} "
                       "exchanges",
        }
        raise VurovodError.from_code(ERR_FORMAT, reasons.get(outcome.problem, outcome.problem))
    def _transmit_with_care_whole(self, apdu: BytesLike, slot: int, cla: int, ins: int,
                                  p1: int, p2: int, data: bytes, le: int) -> Response:
        """transmit() bounded, or on a port left unsettled: each frame so."""
        first = None
        if len(data) <= MAX_COMMAND_DATA:
            response = self._transmit_with_care(slot, cla, ins, p1, p2, data, le)
            if (not self._get_response or (response.sw1 != 0x61 and response.sw1 != 0x6C)) and (
                    le == 0 or len(response.data) <= le):
                return response
            first = (0, response.data, response.sw1, response.sw2)
        return self._transfer(apdu, slot, first)

    def _transmit_with_care(self, slot: int, cla: int, ins: int, p1: int, p2: int,
                            data: bytes, le: int) -> Response:
        """transmit() bounded, or on a port left unsettled."""
        if self._worker is not None:
            answer = self._bounded(_worker.TRANSMIT + struct.pack(
                "6B", slot, cla, ins, p1, p2, len(data)) + bytes(data) + bytes([le]))
        else:
            response = _Response()
            length = ctypes.c_ubyte()
            status = _Status()

            def call() -> _worker.Answer:
                result = self._library.vuroVodCommunication(
                    slot, cla, ins, p1, p2, len(data), data, le, response, length, status,
                    self._port)
                return _worker.Answer(result, memoryview(response)[: length.value].tobytes(),
                                      bytes(status), None)

            answer = self._guarded(call)
        if not has_reply(answer.result):
            raise self._error(answer.result, answer.text)
        return Response(answer.data, answer.status[0], answer.status[1])
