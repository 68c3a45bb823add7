# SPDX-License-Identifier: Apache-2.0
"""ISO/IEC 7816-4 command APDUs, short and extended, read as the client and
the PC/SC driver read them (the shared table tests/cases/apdus.txt holds all
three to one reading)."""

from typing import NamedTuple, Tuple, Union

BytesLike = Union[bytes, bytearray, memoryview]

MAX_EXPECTED = 65536


class Command(NamedTuple):
    """A command APDU in the fields the reader is sent.

    le is the Le byte of the frame: 0 both when the APDU has no Le (cases 1
    and 3) and when it asks for 256 bytes or more (short Le 00, an extended
    Le): the reader is always sent an Le byte.
    """

    cla: int
    ins: int
    p1: int
    p2: int
    data: bytes
    le: int


class Apdu(NamedTuple):
    """A command APDU read whole: its case ("1", "2s", "3s", "4s", "2e",
    "3e", "4e"), header, command data and ne, the response bytes it asks for
    (0 without Le, 256 for a short Le 00, 65536 for an extended Le 0000)."""

    case: str
    cla: int
    ins: int
    p1: int
    p2: int
    data: bytes
    ne: int


class ApduProblem(ValueError):
    """A malformed APDU: verdict is the shape's short name (too-short,
    short-lc-mismatch, extended-cut, extended-lc-zero, extended-lc-mismatch),
    the message says it for people."""

    def __init__(self, verdict: str, message: str) -> None:
        super().__init__(message)
        self.verdict = verdict


def _as_bytes(apdu: BytesLike) -> bytes:
    if type(apdu) is not bytes:
        if isinstance(apdu, str) or not isinstance(apdu, (bytes, bytearray, memoryview)):
            raise TypeError(f"an APDU is bytes, not {type(apdu).__name__}")
        apdu = bytes(apdu)
    return apdu


def _follow(count: int) -> str:
    return f"{count} byte follows" if count == 1 else f"{count} bytes follow"


def _extended(apdu: bytes) -> Apdu:
    cla, ins, p1, p2 = apdu[:4]
    n = len(apdu) - 4
    if n < 3:
        raise ApduProblem("extended-cut", "00 after the header opens an extended length, but "
                          f"only {_follow(n - 1)} it (an extended Le takes 2)")
    if n == 3:
        return Apdu("2e", cla, ins, p1, p2, b"", (apdu[5] << 8 | apdu[6]) or MAX_EXPECTED)
    lc = apdu[5] << 8 | apdu[6]
    if lc == 0:
        raise ApduProblem("extended-lc-zero", f"the extended Lc is 0000 but {n - 3} bytes "
                          "follow it")
    if n == 3 + lc:
        return Apdu("3e", cla, ins, p1, p2, apdu[7:], 0)
    if n == 5 + lc:
        return Apdu("4e", cla, ins, p1, p2, apdu[7:-2],
                    (apdu[-2] << 8 | apdu[-1]) or MAX_EXPECTED)
    raise ApduProblem("extended-lc-mismatch", f"the extended Lc is {lc} but {_follow(n - 3)} "
                      f"it; expected {lc} data bytes, then an optional two-byte Le")


def read_apdu(apdu: BytesLike) -> Apdu:
    """Reads a command APDU, short or extended (ISO/IEC 7816-4 cases 1 to 4).

    Raises ApduProblem (a ValueError) for a malformed one, among them
    00 A4 00 00 00 FF: a 00 after the header opens an extended length, and
    one byte is too few for it; a str raises TypeError.
    """
    apdu = _as_bytes(apdu)
    size = len(apdu)
    if size < 4:
        raise ApduProblem("too-short", f"{size} byte{'' if size == 1 else 's'}; an APDU needs "
                          "at least CLA INS P1 P2")
    cla, ins, p1, p2 = apdu[:4]
    if size == 4:
        return Apdu("1", cla, ins, p1, p2, b"", 0)
    if size == 5:
        return Apdu("2s", cla, ins, p1, p2, b"", apdu[4] or 256)
    lc = apdu[4]
    if lc == 0:
        return _extended(apdu)
    if size == 5 + lc:
        return Apdu("3s", cla, ins, p1, p2, apdu[5:], 0)
    if size == 6 + lc:
        return Apdu("4s", cla, ins, p1, p2, apdu[5:-1], apdu[-1] or 256)
    raise ApduProblem("short-lc-mismatch", f"Lc is {lc} but {_follow(size - 5)} it; expected "
                      f"{lc} data bytes, then an optional Le")


def apdu_problem(apdu: BytesLike) -> Tuple[str, str]:
    """("ok", "") for a well-formed APDU, else the verdict and the reason."""
    try:
        read_apdu(apdu)
    except ApduProblem as problem:
        return problem.verdict, str(problem)
    return "ok", ""


def parse_apdu(apdu: BytesLike) -> Command:
    """Splits a command APDU into the fields the reader is sent.

    Case 1 is CLA INS P1 P2; case 2 adds Le; case 3 adds Lc and Lc data bytes;
    case 4 adds Lc, the data and Le; each short or extended. A malformed
    APDU raises ValueError; a str raises TypeError.
    """
    return Command(*split_apdu(apdu))


def le_byte(ne: int) -> int:
    """The Le byte of the frame for ne response bytes: 00 from 256 on."""
    return ne if ne < 256 else 0


def split_apdu(apdu: BytesLike) -> Tuple[int, int, int, int, bytes, int]:
    """parse_apdu's fields as a plain tuple: what each command pays for."""
    if type(apdu) is bytes:
        # The common short cases at the cost of a comparison or two.
        size = len(apdu)
        if size == 5:
            return apdu[0], apdu[1], apdu[2], apdu[3], b"", apdu[4]
        if size > 5 and apdu[4]:
            if size == apdu[4] + 6:
                return apdu[0], apdu[1], apdu[2], apdu[3], apdu[5:-1], apdu[-1]
            if size == apdu[4] + 5:
                return apdu[0], apdu[1], apdu[2], apdu[3], apdu[5:], 0
    parsed = read_apdu(apdu)
    return parsed.cla, parsed.ins, parsed.p1, parsed.p2, parsed.data, le_byte(parsed.ne)
