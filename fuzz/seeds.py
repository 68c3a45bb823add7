#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the worked examples of the reader protocol and one input for
every way a reply can go wrong. Run it again after changing the input layout
of a target; regression inputs found by fuzzing are kept beside the seeds
under names beginning with "regression-", and this script leaves them alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
STX, ETX, EOT, NUL = b"\x02", b"\x03", b"\x04", b"\x00"

PORT_FAILS, READS_FAIL_AT_END, FIRST_CLOSE_FAILS, POWER_DOWN = 1, 2, 4, 8
# The flags of pty_line.
PORT_MISSING, PORT_HELD, PORT_NOT_TERMINAL, LINE_ECHOES, END_WITH_EOT = 1, 2, 4, 8, 16
SETTINGS_LEFT = 32
# What an earlier user left on the port (the byte after the flags).
FLOW_CONTROL, COOKED, ALL_LEFT = 0x07, 0x10 | 0x20, 0xFF
XON, XOFF = b"\x11", b"\x13"


def block(sw1, sw2, data=b""):
    """The reply block LEN SW1 SW2 data CHK, as hex text."""
    body = bytes([len(data) + 2, sw1, sw2]) + data
    check = 0
    for b in body:
        check ^= b
    return (body + bytes([check])).hex().upper().encode()


def frame(text):
    return STX + text + ETX


def with_check(raw):
    """raw bytes followed by the byte that makes their xor 0, as hex text."""
    check = 0
    for b in raw:
        check ^= b
    return (raw + bytes([check])).hex().upper().encode()


EXAMPLE = frame(b"0590003B0214B8")

# Reader bytes, one per fault class, shared by the power-up and card seeds.
REPLIES = {
    "example-3B0214": EXAMPLE,
    "status-only-9000": frame(block(0x90, 0x00)),
    "no-card-6000": frame(block(0x60, 0x00)),
    "file-not-found-6A82": frame(block(0x6A, 0x82)),
    "unlisted-9001": frame(block(0x90, 0x01)),
    "unlisted-0000": frame(block(0x00, 0x00)),
    "answer-18": frame(block(0x90, 0x00, b"\x18\x3B")),
    "answer-18-one-byte": frame(block(0x90, 0x00, b"\x18")),
    "answer-18-with-6000": frame(block(0x60, 0x00, b"\x18\x3B")),
    "largest-253-bytes": frame(block(0x90, 0x00, bytes(range(253)))),
    "noise-before-stx": b"xyz\x7f\xff\x03" + EXAMPLE,
    "second-stx": STX + b"0590" + EXAMPLE,
    "nul-inside": STX + b"0590" + NUL + b"003B0214B8" + ETX,
    "nul-before-stx": NUL + EXAMPLE,
    "eot-inside": STX + b"0590" + EOT + ETX,
    "lower-case": frame(b"0590003b0214b8"),
    "lower-case-xor-zero": frame(b"02a0b032"),
    "bad-check": frame(b"0590003B0214B9"),
    "len-mismatch": frame(with_check(b"\x06\x90\x00\x3B\x02\x14")),
    "len-0": frame(with_check(b"\x00")),
    "len-1": frame(with_check(b"\x01\x90")),
    "empty-frame": STX + ETX,
    "one-character": frame(b"0"),
    "odd-text": frame(b"0590003B0214B8F"),
    "bad-character-pair": frame(with_check(b"\x02\x90\x00")[:-1] + b"G"),
    "cut-short": STX + b"0590003B",
    "only-noise": b"hello",
    "overlong-no-etx": STX + b"A" * 600,
    "longest-text-549": frame(b"A" * 549),
    "text-550": frame(b"A" * 550),
    "overlong-then-frame": STX + b"A" * 560 + EXAMPLE,
    "noise-552-then-frame": b"x" * 552 + EXAMPLE,
    "noise-553": b"x" * 553 + EXAMPLE,
    "dropped-552-then-frame": (STX + b"A" * 137) * 4 + EXAMPLE,
    "dropped-600": (STX + b"A" * 99) * 6 + EXAMPLE,
}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def power_up(flags, slot, reply):
    return bytes([flags]) + struct.pack("<h", slot) + reply


def card(flags, slot, cla, ins, p1, p2, lc, le, data, reply):
    return (bytes([flags]) + struct.pack("<h", slot) + bytes([cla, ins, p1, p2])
            + struct.pack("<h", lc) + bytes([le]) + data + reply)


def transmit(flags, apdu, reply):
    return bytes([flags, len(apdu)]) + apdu + reply


def main():
    for name, reply in REPLIES.items():
        write("power_up", name, power_up(0, 0, reply))
    write("power_up", "slot-256", power_up(0, 256, EXAMPLE))
    write("power_up", "slot-minus-1", power_up(0, -1, EXAMPLE))
    write("power_up", "port-fails", power_up(PORT_FAILS, 0, EXAMPLE))
    write("power_up", "reads-fail", power_up(READS_FAIL_AT_END, 0, STX + b"05"))
    write("power_up", "first-close-fails", power_up(FIRST_CLOSE_FAILS, 0, EXAMPLE))
    write("power_up", "first-close-fails-6A82",
          power_up(FIRST_CLOSE_FAILS, 0, REPLIES["file-not-found-6A82"]))
    write("power_up", "power-down", power_up(POWER_DOWN, 1, EXAMPLE))
    write("power_up", "power-down-bad-check", power_up(POWER_DOWN, 1, REPLIES["bad-check"]))

    select = dict(cla=0x00, ins=0xA4, p1=0x04, p2=0x00, le=0x00)
    for name, reply in REPLIES.items():
        write("card_command", name, card(0, 1, lc=2, data=b"\x3F\x00", reply=reply, **select))
    write("card_command", "example-6F10",
          card(0, 1, lc=2, data=b"\x3F\x00", reply=frame(b"0490006F10EB"), **select))
    write("card_command", "lc-0", card(0, 1, lc=0, data=b"", reply=EXAMPLE, **select))
    write("card_command", "lc-247", card(0, 1, lc=247, data=bytes(247), reply=EXAMPLE, **select))
    write("card_command", "lc-248-wraps",
          card(0, 1, lc=248, data=bytes(range(248)), reply=EXAMPLE, **select))
    write("card_command", "lc-255",
          card(0, 1, lc=255, data=bytes(range(255)), reply=REPLIES["largest-253-bytes"], **select))
    write("card_command", "lc-high-bits", card(0, 1, lc=0x102, data=b"\x3F\x00", reply=EXAMPLE,
                                               **select))
    write("card_command", "lc-minus-1",
          card(0, 1, lc=-1, data=bytes(range(255)), reply=EXAMPLE, **select))
    write("card_command", "data-cut-short", card(0, 1, lc=200, data=b"\x01\x02", reply=b"",
                                                 **select))
    write("card_command", "verify-pin",
          card(0, 0, 0x00, 0x20, 0x00, 0x80, 8, 0x00, b"\x24\x12\x34\xFF\xFF\xFF\xFF\xFF",
               frame(block(0x90, 0x00))))
    write("card_command", "port-fails",
          card(PORT_FAILS, 1, lc=2, data=b"\x3F\x00", reply=EXAMPLE, **select))
    write("card_command", "first-close-fails",
          card(FIRST_CLOSE_FAILS, 1, lc=2, data=b"\x3F\x00", reply=EXAMPLE, **select))

    # The same replies over the pseudo-terminal, and what only a real line has:
    # ports that cannot be used, an echoing line, and the flow-control bytes.
    verify = dict(slot=0, cla=0x00, ins=0x20, p1=0x00, p2=0x80, lc=8, le=0x00,
                  data=b"\x24\x12\x34\xFF\xFF\xFF\xFF\xFF")
    for name, reply in REPLIES.items():
        write("pty_line", name, card(0, 1, lc=2, data=b"\x3F\x00", reply=reply, **select))
    write("pty_line", "lc-255",
          card(0, 1, lc=255, data=bytes(range(255)), reply=REPLIES["largest-253-bytes"], **select))
    write("pty_line", "cut-short-eot",
          card(END_WITH_EOT, 1, lc=2, data=b"\x3F\x00", reply=STX + b"0590", **select))
    for name, flags in (("port-missing", PORT_MISSING), ("port-held", PORT_HELD),
                        ("port-not-terminal", PORT_NOT_TERMINAL)):
        write("pty_line", name, card(flags, 1, lc=2, data=b"\x3F\x00", reply=EXAMPLE, **select))
    write("pty_line", "echo", card(LINE_ECHOES, 1, lc=2, data=b"\x3F\x00", reply=b"", **select))
    write("pty_line", "verify-pin", card(0, reply=frame(block(0x90, 0x00)), **verify))
    write("pty_line", "verify-pin-wrong", card(0, reply=frame(block(0x63, 0xC2)), **verify))
    write("pty_line", "verify-pin-echo", card(LINE_ECHOES, reply=b"", **verify))
    write("pty_line", "verify-pin-echo-then-frame",
          card(LINE_ECHOES, reply=STX + b"0590" + EXAMPLE, **verify))
    write("pty_line", "change-pin-lc-255",
          card(0, 0, 0x00, 0x24, 0x00, 0x80, 255, 0x00, bytes(range(255)),
               frame(block(0x90, 0x00))))
    write("pty_line", "xoff-before-stx",
          card(0, 1, lc=2, data=b"\x3F\x00", reply=XOFF + EXAMPLE, **select))
    write("pty_line", "xoff-after-frame",
          card(0, 1, lc=2, data=b"\x3F\x00", reply=EXAMPLE + XOFF, **select))
    def left(settings, reply):
        plain = card(0, 1, lc=2, data=b"\x3F\x00", reply=reply, **select)
        return bytes([SETTINGS_LEFT, settings]) + plain[1:]

    write("pty_line", "left-flow-control-xoff", left(FLOW_CONTROL, XOFF + EXAMPLE + XOFF))
    write("pty_line", "left-cooked-cr-lf", left(COOKED, b"\r\n" + EXAMPLE))
    write("pty_line", "left-everything", left(ALL_LEFT, XON + EXAMPLE))
    write("pty_line", "xon-inside-frame",
          card(0, 1, lc=2, data=b"\x3F\x00", reply=STX + b"0590" + XON + b"003B0214B8" + ETX,
               **select))

    def record(how, sw1, sw2, code):
        return bytes([how, sw1, sw2]) + struct.pack("<i", code)

    plain = [-2, -3, -11, -12, 0, -5, -1, -101, -103, -405, -2147483648, 2147483647, -10, 5, 231]
    write("error_info", "every-code-fresh", b"".join(record(0, 0, 0, c) for c in plain))
    write("error_info", "judged-6A82", record(1, 0x6A, 0x82, 231) + record(0, 0, 0, -10))
    write("error_info", "judged-9001", record(1, 0x90, 0x01, -10))
    write("error_info", "judged-0100", record(1, 0x01, 0x00, 251))
    write("error_info", "judged-0000", record(1, 0x00, 0x00, -10))
    write("error_info", "longest-message-6009", record(1, 0x60, 0x09, 231))
    write("error_info", "success-keeps-message",
          record(1, 0x63, 0xC0, 231) + record(2, 0x90, 0x00, 231) + record(0, 0, 0, 1))
    write("error_info", "reply-6A82", record(2, 0x6A, 0x82, 231))
    write("error_info", "reply-9000-then-codes",
          record(2, 0x90, 0x00, 0) + record(0, 0, 0, -11) + record(0, 0, 0, -103))

    # The PC/SC driver: each APDU case, the APDUs it refuses, and the replies.
    case4 = b"\x00\xA4\x04\x00\x02\x10\x01\x20"
    for name, reply in REPLIES.items():
        write("pcsc_transmit", name, transmit(0, case4, reply))
    write("pcsc_transmit", "case-1", transmit(0, b"\x00\x70\x00\x00", EXAMPLE))
    write("pcsc_transmit", "case-2", transmit(0, b"\x00\xB0\x00\x00\x00", EXAMPLE))
    write("pcsc_transmit", "case-3", transmit(0, b"\x00\xA4\x00\x00\x02\x3F\x00", EXAMPLE))
    write("pcsc_transmit", "case-3-lc-247", transmit(0, b"\x00\xD6\x00\x00\xF7" + bytes(247),
                                                     EXAMPLE))
    write("pcsc_transmit", "lc-248-refused", transmit(0, b"\x00\xD6\x00\x00\xF8" + bytes(248),
                                                      EXAMPLE))
    write("pcsc_transmit", "extended-refused",
          transmit(0, b"\x00\xB0\x00\x00\x00\x01\x00", EXAMPLE))
    write("pcsc_transmit", "too-short", transmit(0, b"\x00\xA4", EXAMPLE))
    write("pcsc_transmit", "port-fails", transmit(PORT_FAILS, case4, EXAMPLE))
    write("pcsc_transmit", "first-close-fails", transmit(FIRST_CLOSE_FAILS, case4, EXAMPLE))

    # Telnet from a network serial server: flags, the read size, the bytes.
    iac, will, wont, do, dont, sb, se = 255, 251, 252, 253, 254, 250, 240
    agree = bytes([iac, do, 44, iac, will, 0, iac, do, 0, iac, will, 3, iac, do, 3])

    def answer(command, value):
        return bytes([iac, sb, 44, command]) + value + bytes([iac, se])
    answers = (answer(101, b"\x00\x00\x25\x80") + answer(102, b"\x08") + answer(103, b"\x01")
               + answer(104, b"\x01") + answer(112, b"\x03"))
    write("telnet", "server-agrees", bytes([2, 255]) + agree + answers + EXAMPLE)
    write("telnet", "byte-by-byte", bytes([0, 0]) + agree + answers + EXAMPLE)
    write("telnet", "refusals", bytes([0, 7]) + bytes([iac, dont, 44, iac, wont, 0, iac, dont, 0])
          + b"\r\x00" + EXAMPLE)
    write("telnet", "unwanted-options", bytes([1, 31]) + bytes([iac, do, 1, iac, will, 1, iac, do, 24,
                                                              iac, will, 5, iac, do, 1]) + EXAMPLE)
    write("telnet", "doubled-iac-and-noise", bytes([2, 3]) + bytes([iac, iac, iac, 241, iac, 249])
          + answer(107, b"\x30") + bytes([iac, sb, 24, iac, iac, 1, iac, se]) + EXAMPLE)
    write("telnet", "endless-subnegotiation", bytes([0, 200]) + bytes([iac, sb, 44]) + b"z" * 1500)


if __name__ == "__main__":
    main()
