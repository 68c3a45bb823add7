# SPDX-License-Identifier: Apache-2.0
"""Whether what a reader gave for a power-up is an answer to reset (ISO/IEC
7816-3), judged as the client and the PC/SC driver judge it: TS 3B or 3F,
then T0, the interface bytes T0 and each TDi announce, the historical bytes
and, for any protocol but T=0, the check byte TCK."""

import functools
import os
import re
from pathlib import Path
from typing import List, Optional, Tuple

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


# What an answer to reset's bytes say, line by line, in the same words as the
# client's `vurovod atr` (the C++ reading in iso7816/atr_fields.cpp; the
# shared table tests/cases/atrs_decoded.txt holds both to the same text).

_FI = (372, 372, 558, 744, 1116, 1488, 1860, 0, 0, 512, 768, 1024, 1536, 2048, 0, 0)
_FMAX = (4000, 5000, 6000, 8000, 12000, 16000, 20000, 0, 0, 5000, 7500, 10000, 15000, 20000,
         0, 0)
_DI = (0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0)
_GLOBAL = 15
_LETTERS = "ABCD"
_TLV_NAMES = {1: "country code", 2: "issuer identification number", 3: "card service data",
              4: "initial access data", 5: "card issuer's data", 6: "pre-issuing data",
              7: "card capabilities", 8: "status indicator", 15: "application identifier"}
_CLOCK_STOP = ("not supported", "state L", "state H", "no preference")
_CLASSES = ("A (5 V)", "B (3 V)", "C (1.8 V)")


def _hex(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


def _following(y: int, group: int) -> str:
    return "".join(f" T{_LETTERS[b]}{group}" for b in range(4) if y & (1 << b))


def _td(td: int, next_group: int) -> str:
    text = f"protocol T={td & 0x0F}"
    if td & 0x0F == _GLOBAL:
        text += " (global interface bytes)"
    if td >> 4 == 0:
        return text + "; no further interface bytes"
    return text + "; then" + _following(td >> 4, next_group)


def _ta1(ta: int) -> str:
    fi, di = _FI[ta >> 4], _DI[ta & 0x0F]
    if fi:
        fmax = _FMAX[ta >> 4]
        text = f"Fi = {fi}, f max {fmax // 1000}.{fmax % 1000 // 100} MHz"
    else:
        text = f"Fi reserved ({ta >> 4:X})"
    text += f", Di = {di}" if di else f", Di reserved ({ta & 0x0F:X})"
    if fi and di:
        text += f" ({fi // di}"
        thousandths = fi % di * 1000 // di
        if thousandths:
            text += "." + f"{thousandths:03d}".rstrip("0")
        text += " clocks an etu)"
    return text


def _interface_byte(group: int, which: int, value: int, protocol: int) -> str:
    if which == 3:
        return _td(value, group + 1)
    if group == 1:
        if which == 0:
            return _ta1(value)
        if which == 1:
            return "programming voltage and current (no longer used)"
        if value == 0xFF:
            return "extra guard time: the least (FF)"
        return f"extra guard time N = {value} etu"
    if group == 2:
        if which == 0:
            return (f"specific mode, protocol T={value & 0x0F}, "
                    f"{'cannot be changed' if value & 0x80 else 'can be changed'}, "
                    f"{'Fi and Di implicit' if value & 0x10 else 'Fi and Di of TA1'}")
        if which == 1:
            return "programming voltage (no longer used)"
        return f"work waiting time integer WI = {value} (T=0)"
    if protocol == 1:
        if which == 0:
            return f"IFSC = {value} bytes (T=1)"
        if which == 1:
            return f"BWI = {value >> 4}, CWI = {value & 0x0F} (T=1)"
        return f"error detection code {'CRC' if value & 1 else 'LRC'} (T=1)"
    if protocol == _GLOBAL:
        if which == 0:
            classes = [name for c, name in enumerate(_CLASSES) if value & (1 << c)]
            return (f"clock stop {_CLOCK_STOP[value >> 6]}; classes "
                    + (", ".join(classes) if classes else "none named"))
        if which == 1:
            return f"use of C6: {value:02X}"
        return "global, reserved"
    return f"specific to T={protocol}"


def _compact_tlv(data: bytes) -> List[str]:
    lines = []
    at = 0
    while at < len(data):
        tag, length = data[at] >> 4, data[at] & 0x0F
        head = f"  {data[at]:02X}  {_TLV_NAMES.get(tag, f'tag {tag:X}')}"
        at += 1
        if length > len(data) - at:
            lines.append(f"{head}: {length} bytes announced, {len(data) - at} left: "
                         f"{_hex(data[at:])}".rstrip())
            return lines
        lines.append(f"{head}: {_hex(data[at:at + length])}".rstrip())
        at += length
    return lines


def _historical(data: bytes, announced: int) -> List[str]:
    head = f"historical bytes ({announced})"
    if len(data) < announced:
        head += f", {len(data)} present"
    if not data:
        return [head]
    lines = [f"{head}: {_hex(data)}"]
    category = data[0]
    if category == 0x00:
        lines.append("  category 00: objects, then status LCS SW1 SW2 in the last three bytes")
        if len(data) >= 4:
            lines += _compact_tlv(data[1:-3])
            lines.append(f"  status: LCS {data[-3]:02X}, SW {data[-2]:02X}{data[-1]:02X}")
    elif category == 0x10:
        lines.append("  category 10: DIR data reference"
                     + (f" {data[1]:02X}" if len(data) >= 2 else ""))
    elif category == 0x80:
        lines.append("  category 80: objects")
        lines += _compact_tlv(data[1:])
    elif 0x80 < category <= 0x8F:
        lines.append(f"  category {category:02X}: reserved")
    else:
        lines.append(f"  category {category:02X}: proprietary")
    return lines


def describe_atr(atr: bytes) -> str:
    """An answer to reset decoded for people, a line each: TS, T0, every
    interface byte with what it sets, the historical bytes and their
    objects, TCK's verdict and the protocols offered."""
    lines = []
    verdict, why = atr_problem(atr)
    if why is not None:
        lines.append(f"not an answer to reset: {why}")
    if not atr:
        return "".join(line + "\n" for line in lines)
    if atr[0] == 0x3B:
        lines.append("TS   3B  direct convention")
    elif atr[0] == 0x3F:
        lines.append("TS   3F  inverse convention")
    else:
        lines.append(f"TS   {atr[0]:02X}  neither convention (3B direct, 3F inverse)")
    if len(atr) < 2 or verdict == "not-ts":
        return "".join(line + "\n" for line in lines)
    announced = atr[1] & 0x0F
    plural = "" if announced == 1 else "s"
    head = f"T0   {atr[1]:02X}  {announced} historical byte{plural}"
    if atr[1] >> 4:
        head += "; then" + _following(atr[1] >> 4, 1)
    lines.append(head)
    y, at, group, protocol = atr[1] >> 4, 2, 0, 0
    protocols, check_byte, td_seen = set(), False, False
    while y and group < 32:
        group += 1
        td = None
        for which in range(4):
            if not y & (1 << which):
                continue
            name = f"T{_LETTERS[which]}{group}"
            if at >= len(atr):
                lines.append(f"{name:<4} --  missing: the answer ends here")
                return "".join(line + "\n" for line in lines)
            value = atr[at]
            at += 1
            lines.append(f"{name:<4} {value:02X}  "
                         + _interface_byte(group, which, value, protocol))
            if which == 3:
                td = value
        if td is None:
            break
        td_seen = True
        protocol = td & 0x0F
        check_byte = check_byte or protocol != 0
        if protocol != _GLOBAL:
            protocols.add(protocol)
        y = td >> 4
    if not td_seen:
        protocols = {0}
    historical = atr[at:at + announced]
    lines += _historical(historical, announced)
    at += len(historical)
    if not check_byte:
        lines.append("TCK  absent, as only T=0 is offered")
    elif at >= len(atr):
        lines.append("TCK  missing: a protocol other than T=0 is offered")
    else:
        total = 0
        for b in atr[1:at + 1]:
            total ^= b
        if total == 0:
            lines.append(f"TCK  {atr[at]:02X}  correct")
        else:
            lines.append(f"TCK  {atr[at]:02X}  wrong: T0 to TCK give {total:02X}, not 00")
        at += 1
    if at < len(atr):
        extra = atr[at:]
        plural = "" if len(extra) == 1 else "s"
        lines.append(f"after the answer, {len(extra)} byte{plural}: {_hex(extra)}")
    lines.append("protocols " + (", ".join(f"T={t}" for t in sorted(protocols)) or "none named"))
    return "".join(line + "\n" for line in lines)


def _card_list_places() -> List[Path]:
    places = []
    home = os.environ.get("HOME", "")
    if home.startswith("/"):
        places.append(Path(home) / ".cache" / "smartcard_list.txt")
    places.append(Path("/usr/share/pcsc/smartcard_list.txt"))
    return places


@functools.lru_cache(maxsize=4)
def _card_entries(place: Path, stamp: float) -> List[Tuple[Optional["re.Pattern[str]"], List[str]]]:
    """The list's entries, read once for each version of the file: a pattern
    (None where Python cannot read it: it matches nothing) and its names."""
    del stamp  # a new one reads the file anew
    entries: List[Tuple[Optional["re.Pattern[str]"], List[str]]] = []
    for line in place.read_text(encoding="utf-8", errors="replace").splitlines():
        if line.startswith("3"):
            try:
                entries.append((re.compile(line), []))
            except re.error:
                entries.append((None, []))
        elif line.startswith("\t") and entries:
            entries[-1][1].append(line[1:])
    return entries


def known_cards(atr: bytes) -> Tuple[Optional[Path], List[str]]:
    """The names pcsc-tools' list of answers to reset gives the card, as the
    client's `vurovod atr` shows them, and the list read: the copy
    `pcsc_scan -u` keeps in the user's cache first, else the system's; (None,
    []) where neither is installed."""
    for place in _card_list_places():
        try:
            entries = _card_entries(place, place.stat().st_mtime)
        except OSError:
            continue
        spaced = _hex(atr)
        names: List[str] = []
        for pattern, entry_names in entries:
            if pattern is not None and pattern.fullmatch(spaced):
                names += entry_names
        return place, names
    return None, []
