# SPDX-License-Identifier: Apache-2.0
"""One command APDU of any length carried over the reader's frames, as the
client and the PC/SC driver carry it (their C++ is iso7816/transfer.cpp; the
shared table tests/cases/transfers.txt holds all three to it).

A frame carries at most MAX_COMMAND_DATA command bytes and MAX_RESPONSE
answer bytes. A longer command goes in pieces (command chaining or T=0
ENVELOPE, where the card takes them); a longer answer is joined from the
card's 61 xx steps (GET RESPONSE), and 6C xx asks for the command once more
with Le xx. Each frame is one call of the library.
"""

from typing import Callable, NamedTuple, Optional, Tuple

from ._apdu import ApduProblem, BytesLike, le_byte, read_apdu
from ._errors import has_reply
from ._limits import MAX_COMMAND_DATA, MAX_RESPONSE

MAX_JOINED = 65536
MAX_FRAMES = MAX_JOINED // MAX_RESPONSE + 8
CHAINING_BIT = 0x10
GET_RESPONSE = 0xC0
ENVELOPE = 0xC2
CHAININGS = (None, "chain", "envelope")

# A frame as the library is given it: CLA, INS, P1, P2, the data and Le.
Frame = Tuple[int, int, int, int, bytes, int]
# send(cla, ins, p1, p2, data, le) -> (result, data, sw1, sw2)
Send = Callable[[int, int, int, int, bytes, int], Tuple[int, bytes, int, int]]


class Outcome(NamedTuple):
    """problem is "ok" or the short name of what ended the transfer
    (malformed, command-too-long, no-reply, over-buffer, over-le,
    over-limit, endless); result is the last call's result code."""

    problem: str
    result: int
    data: bytes
    sw1: int
    sw2: int
    frames: int
    reason: str = ""


class _Ended(Exception):
    def __init__(self, problem: str) -> None:
        super().__init__(problem)
        self.problem = problem


class _Transfer:
    def __init__(self, send: Send, asked: int, capacity: int) -> None:
        self.send = send
        self.asked = asked
        self.capacity = capacity
        self.frames = 0
        self.result = 0
        self.reply: Tuple[int, bytes, int, int] = (0, b"", 0, 0)
        self.joined = bytearray()

    def exchange(self, frame: Frame) -> None:
        if self.frames >= MAX_FRAMES:
            raise _Ended("endless")
        self.frames += 1
        self.reply = self.send(*frame)
        self.result = self.reply[0]
        if not has_reply(self.result):
            raise _Ended("no-reply")

    def join(self) -> None:
        joined = len(self.joined) + len(self.reply[1])
        if joined > MAX_JOINED:
            raise _Ended("over-limit")
        if joined > self.asked:
            raise _Ended("over-le")
        if joined > self.capacity:
            raise _Ended("over-buffer")
        self.joined += self.reply[1]

    def send_pieces(self, head: Tuple[int, int, int, int], data: bytes) -> Optional[bytes]:
        """Sends data but its last piece; None when the card refused a piece."""
        while len(data) > MAX_COMMAND_DATA:
            self.exchange(head + (data[:MAX_COMMAND_DATA], 0))
            if self.reply[2:] != (0x90, 0x00):
                self.join()
                return None
            data = data[MAX_COMMAND_DATA:]
        return data

    def join_answer(self, cla: int, get_response: bool, last: Frame) -> None:
        resent = False
        while True:
            sw1, sw2 = self.reply[2:]
            if get_response and not resent and sw1 == 0x6C and 0 < sw2 <= MAX_RESPONSE:
                last = (last[0], last[1], last[2], last[3], last[4], sw2)
                resent = True
                self.exchange(last)
                continue
            self.join()
            if not get_response or sw1 != 0x61:
                return
            le = MAX_RESPONSE if sw2 == 0 or sw2 > MAX_RESPONSE else sw2
            last = (cla & ~CHAINING_BIT, GET_RESPONSE, 0, 0, b"", le)
            resent = False
            self.exchange(last)


def transfer(apdu: BytesLike, send: Send, get_response: bool = True,
             chaining: Optional[str] = None, capacity: int = MAX_JOINED) -> Outcome:
    """Carries a command APDU through send, one frame a call, and joins the
    answer. chaining is None, "chain" (command chaining) or "envelope"."""
    try:
        parsed = read_apdu(apdu)
    except ApduProblem as problem:
        return Outcome("malformed", 0, b"", 0, 0, 0, str(problem))
    data = parsed.data
    if len(data) > MAX_COMMAND_DATA and chaining is None:
        return Outcome("command-too-long", 0, b"", 0, 0, 0,
                       f"more than {MAX_COMMAND_DATA} command data bytes, which one frame "
                       "carries, and neither command chaining nor ENVELOPE is on")
    # An APDU without Le asks for no bound: a T=0 card answers a case 4
    # command sent without one with 61 xx all the same.
    asked = parsed.ne if parsed.case in ("2s", "4s", "2e", "4e") else MAX_JOINED
    t = _Transfer(send, asked, capacity)
    header = (parsed.cla, parsed.ins, parsed.p1, parsed.p2)
    try:
        rest: Optional[bytes] = data
        head, le = header, le_byte(parsed.ne)
        if len(data) > MAX_COMMAND_DATA and chaining == "chain":
            rest = t.send_pieces((parsed.cla | CHAINING_BIT,) + header[1:], data)
        elif len(data) > MAX_COMMAND_DATA:
            head, le = (parsed.cla, ENVELOPE, 0, 0), 0
            rest = t.send_pieces(head, bytes(apdu))
        if rest is not None:
            last: Frame = (head[0], head[1], head[2], head[3], rest, le)
            t.exchange(last)
            t.join_answer(parsed.cla, get_response, last)
    except _Ended as ended:
        return Outcome(ended.problem, t.result, b"", 0, 0, t.frames)
    return Outcome("ok", t.result, bytes(t.joined), t.reply[2], t.reply[3], t.frames)
