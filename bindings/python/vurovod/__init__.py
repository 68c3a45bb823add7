# SPDX-License-Identifier: Apache-2.0
"""vurovod: the contact smart-card reader on a serial port, from Python.

A thin layer over the vurovod shared library (libvurovod.so, vurovod.dll)
through ctypes::

    from vurovod import Reader, VurovodError, status_meaning

    reader = Reader("/dev/ttyUSB0")
    atr = reader.power_up(0)
    data, sw1, sw2 = reader.transmit(bytes.fromhex("00A40000023F00"))
    if (sw1, sw2) != (0x90, 0x00):
        print(status_meaning(sw1, sw2))
    reader.power_down(0)

The library is the file the environment variable VUROVOD_LIBRARY names, else
the one beside this package, else the one the system's loader finds.
"""

from ._apdu import ApduProblem, Command, parse_apdu
from ._atr import describe_atr, known_cards
from ._errors import VurovodError, error_text, result_meaning, status_meaning
from ._limits import (
    ERR_ABORTED,
    ERR_CHECKSUM,
    ERR_FORMAT,
    ERR_RECEIVE_TIMEOUT,
    ERR_UNLISTED_STATUS,
)
from ._reader import Reader, Response

__version__ = "0.1.0"

__all__ = [
    "ERR_ABORTED",
    "ERR_CHECKSUM",
    "ERR_FORMAT",
    "ERR_RECEIVE_TIMEOUT",
    "ERR_UNLISTED_STATUS",
    "ApduProblem",
    "Command",
    "Reader",
    "Response",
    "VurovodError",
    "describe_atr",
    "error_text",
    "known_cards",
    "parse_apdu",
    "result_meaning",
    "status_meaning",
]
