# SPDX-License-Identifier: Apache-2.0
# Written by cmake/python_tables.cmake from include/vurovod.h, src/link/protocol/sequences.h; do not edit:
# `cmake --build BUILD --target python_tables_update` writes it anew.
"""The library's limits and buffer sizes, its result codes, and the bytes it
writes around every exchange, as its public header and its line code give them."""

MAX_STATUS_CODE = 255
MAX_COMMAND_DATA = 247
MAX_RESPONSE = 253
MAX_ATR = 33
ATR_BUFFER_SIZE = MAX_RESPONSE + 1
RESPONSE_BUFFER_SIZE = MAX_RESPONSE
STATUS_BLOCK_SIZE = 20
ERROR_TEXT_SIZE = 29
REPLY_ATTEMPTS = 150
ATTEMPT_MS = 2000
QUIET_MS = 1000
SETTLE_MS = 8000

ERR_RECEIVE_TIMEOUT = -2
ERR_ABORTED = -3
ERR_UNLISTED_STATUS = -10
ERR_CHECKSUM = -11
ERR_FORMAT = -12

# Written as they are, outside any frame: the opening sequence right after the
# port is opened, the closing sequence before it is closed.
OPENING_SEQUENCE = b"\x1B%B"
CLOSING_SEQUENCE = b"\x1B%A"
