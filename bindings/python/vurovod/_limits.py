# SPDX-License-Identifier: Apache-2.0
"""The limits of one exchange with the reader."""

# Command data bytes one frame can carry: its one-byte length counts them
# with the command byte and the seven other bytes of a card command.
MAX_COMMAND_DATA = 247
# Response data bytes in one reply.
MAX_RESPONSE = 253
# Bytes of a card's answer to reset.
MAX_ATR = 33
