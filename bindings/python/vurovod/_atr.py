# SPDX-License-Identifier: Apache-2.0
"""Whether what a reader gave for a power-up is an answer to reset (ISO/IEC
7816-3), judged as the client and the PC/SC driver judge it: TS 3B or 3F,
then T0, the interface bytes T0 and each TDi announce, the historical bytes
and, for any protocol but T=0, the check byte TCK."""

from typing import Optional, Tuple

_CONVENTIONS = (0x3B, 0x3F)


def _announced_length(atr: bytes) -> int:
    """The bytes the answer announces; where a TDi lies beyond its end, more
    than it has."""
    historical = atr[1] & 0x0F
    y = atr[1] >> 4
    at = 2
    check_byte = False
    while True:
        interface_bytes = bin(y).count("1")
        if not y & 0x8:
            at += interface_bytes
            break
        td = at + interface_bytes - 1
        at += interface_bytes
        if td >= len(atr):
            return at + historical
        if atr[td] & 0x0F:
            check_byte = True
        y = atr[td] >> 4
    return at + historical + (1 if check_byte else 0)


def atr_problem(atr: bytes) -> Tuple[str, Optional[str]]:
    """The verdict on an answer ("ok", "too-short", "not-ts" or
    "bytes-missing") and, for all but "ok", the reason in words."""
    if len(atr) < 2:
        plural = "" if len(atr) == 1 else "s"
        return "too-short", f"{len(atr)} byte{plural}, fewer than TS and T0"
    if atr[0] not in _CONVENTIONS:
        return "not-ts", f"TS is {atr[0]:02X}, not 3B or 3F"
    announced = _announced_length(atr)
    if announced > len(atr):
        return ("bytes-missing",
                f"T0 and its interface bytes announce {announced} bytes, there are {len(atr)}")
    return "ok", None
