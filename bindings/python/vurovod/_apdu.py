# SPDX-License-Identifier: Apache-2.0
"""ISO/IEC 7816-4 short command APDUs, taken apart for the library."""

from typing import NamedTuple, Tuple, Union

BytesLike = Union[bytes, bytearray, memoryview]


class Command(NamedTuple):
    """A short command APDU in the fields the reader is sent.

    le is 0 both when the APDU has no Le (cases 1 and 3) and when its Le is
    00 (256 bytes wanted): the reader is always sent an Le byte.
    """

    cla: int
    ins: int
    p1: int
    p2: int
    data: bytes
    le: int


def parse_apdu(apdu: BytesLike) -> Command:
    """Splits a short command APDU into its fields.

    Case 1 is CLA INS P1 P2; case 2 adds Le; case 3 adds Lc and Lc data bytes
    (Lc 1 to 255); case 4 adds Lc, the data and Le. An extended-length APDU
    (a 00 where Lc or Le would be, followed by more bytes) and any other
    layout raise ValueError; a str raises TypeError.
    """
    return Command(*split_apdu(apdu))


def split_apdu(apdu: BytesLike) -> Tuple[int, int, int, int, bytes, int]:
    """parse_apdu's fields as a plain tuple: what each command pays for."""
    if type(apdu) is not bytes:
        if isinstance(apdu, str) or not isinstance(apdu, (bytes, bytearray, memoryview)):
            raise TypeError(f"an APDU is bytes, not {type(apdu).__name__}")
        apdu = bytes(apdu)
    size = len(apdu)
    if size < 4:
        raise ValueError(f"an APDU has at least 4 bytes (CLA INS P1 P2), this one {size}")
    cla, ins, p1, p2 = apdu[:4]
    if size == 4:
        return cla, ins, p1, p2, b"", 0
    if size == 5:
        return cla, ins, p1, p2, b"", apdu[4]
    lc = apdu[4]
    if lc == 0:
        raise ValueError("extended-length APDUs are not supported: the reader takes short APDUs only")
    if size == 5 + lc:
        return cla, ins, p1, p2, apdu[5:], 0
    if size == 6 + lc:
        return cla, ins, p1, p2, apdu[5:-1], apdu[-1]
    raise ValueError(
        f"malformed APDU: Lc {lc} needs {5 + lc} or {6 + lc} bytes, this one has {size}"
    )
