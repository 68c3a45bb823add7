# SPDX-License-Identifier: Apache-2.0
"""The reader on one serial port."""

import ctypes
import functools
import operator
import os
import sys
from typing import NamedTuple, Optional, Tuple, Union

from . import _library
from ._apdu import BytesLike, split_apdu
from ._atr import atr_problem
from ._diagnosis import CALLS_UNDER_WAY, port_problem
from ._errors import VurovodError, has_reply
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

    def __init__(self, port: PortName, *, get_response: bool = True,
                 chaining: Optional[str] = None) -> None:
        """Raises OSError when the library cannot be found or loaded, ValueError
        for a port name with a NUL byte in it or an unknown chaining."""
        if chaining not in CHAININGS:
            raise ValueError(f"chaining is None, 'chain' or 'envelope', not {chaining!r}")
        self._name = os.fspath(port)
        self._port = _port_name(port)
        self._library = _library.load()
        self._get_response = bool(get_response)
        self._chaining = chaining

    @property
    def port(self) -> Union[str, bytes]:
        """The port name as it was given."""
        return self._name

    def __repr__(self) -> str:
        return f"Reader({self._name!r})"

    def _error(self, result: int) -> VurovodError:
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
        atr = _Answer()
        length = ctypes.c_uint32(0)
        slot = _slot_number(slot)
        CALLS_UNDER_WAY.append(self._port)
        try:
            result = self._library.vuroVodPowerUp(slot, atr, ctypes.byref(length), self._port)
        finally:
            CALLS_UNDER_WAY.remove(self._port)
        if result != 0:
            raise self._error(result)
        answer = memoryview(atr)[: min(length.value, ATR_BUFFER_SIZE - 1)].tobytes()
        verdict, reason = atr_problem(answer)
        if verdict != "ok":
            shown = answer.hex(" ").upper() or "nothing"
            raise VurovodError.from_code(
                ERR_FORMAT,
                f"the answer to power-up, {shown}, is no answer to reset ({reason}): "
                "the line may be out of step with the reader; power up again")
        return answer

    def power_down(self, slot: int = 0) -> None:
        """Powers down the card in a slot. Raises VurovodError for every result
        other than 0, as power_up() does."""
        slot = _slot_number(slot)
        CALLS_UNDER_WAY.append(self._port)
        try:
            result = self._library.vuroVodPowerDown(slot, self._port)
        finally:
            CALLS_UNDER_WAY.remove(self._port)
        if result != 0:
            raise self._error(result)

    def _frame(self, slot: int, cla: int, ins: int, p1: int, p2: int, data: bytes,
               le: int) -> Tuple[int, bytes, int, int]:
        """One call of the library: (result, data, sw1, sw2)."""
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
