#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Comparison code for the benchmarks, not part of the library.

The reader's exchange as a user would script it with pyserial: open the port
at 9600 baud, write the opening sequence and the command frame, read the reply
one byte at a time until ETX, write the closing sequence, close. After one
warm-up exchange it runs --count exchanges and prints the CPU time this
process spent per exchange:

    cpu_us_per_exchange <microseconds>
"""

import argparse
import sys
import time

import serial

STX, ETX, EOT = 0x02, 0x03, 0x04
OPENING = b"\x1b%B"
CLOSING = b"\x1b%A"

EXCHANGES = {
    # power up slot 0
    "power-up": (0xE1, bytes([0x00])),
    # READ BINARY of the selected file, Le 253: slot, CLA, INS, P1, P2, Lc, Le
    "read-binary": (0xE3, bytes([0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0xFD])),
}


def command_frame(command, data):
    length = (len(data) + 1) & 0xFF
    check = length ^ command
    for byte in data:
        check ^= byte
    body = bytes([length, command]) + data + bytes([check])
    return bytes([STX]) + body.hex().upper().encode("ascii") + bytes([ETX])


def exchange(port, frame):
    line = serial.Serial(port, 9600)
    line.reset_input_buffer()
    line.write(OPENING)
    line.write(frame)
    text = bytearray()
    while True:
        byte = line.read(1)
        if not byte or byte[0] in (EOT, 0):
            raise RuntimeError("reader abandoned the reply")
        if byte[0] == STX:
            text = bytearray()
        elif byte[0] == ETX:
            break
        else:
            text += byte
    line.write(CLOSING)
    line.close()
    block = bytes.fromhex(text.decode("ascii"))
    check = 0
    for byte in block:
        check ^= byte
    if check != 0 or block[0] != len(block) - 2:
        raise RuntimeError("reply does not check")
    return block[1:3], block[3:-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", required=True)
    parser.add_argument("--exchange", choices=sorted(EXCHANGES), required=True)
    parser.add_argument("--count", type=int, default=100)
    args = parser.parse_args()

    frame = command_frame(*EXCHANGES[args.exchange])
    exchange(args.port, frame)
    start = time.process_time()
    for _ in range(args.count):
        status, _data = exchange(args.port, frame)
        if status != b"\x90\x00":
            raise RuntimeError("status word " + status.hex().upper())
    spent = time.process_time() - start
    print("cpu_us_per_exchange %.3f" % (spent * 1e6 / args.count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
