# SPDX-License-Identifier: Apache-2.0
# Written by cmake/python_tables.cmake from src/status/*.def; do not edit:
# `cmake --build BUILD --target python_tables_update` writes it anew.
"""The English meaning of every status word and result code the library knows.

Plain data, in the order of the library's own two tables. The library gives
the same codes with Chinese texts through zelkGetErrorInfo.
"""

from typing import Tuple

# (SW1, SW2, result code, meaning). 90 00 is success and not listed; a status
# word that is not listed gives -10 and UNLISTED_STATUS.
STATUS_WORDS: Tuple[Tuple[int, int, int, str], ...] = (
    (0x01, 0x00, 0xFB, "no card inserted"),
    (0x60, 0x00, 0xFB, "no card inserted"),
    (0x60, 0x01, 0x03, "communication check error"),
    (0x60, 0x02, 0x01, "illegal instruction"),
    (0x60, 0x03, 0xA3, "unsupported instruction"),
    (0x60, 0x04, 0xA2, "invalid answer to reset"),
    (0x60, 0x05, 0xE2, "card reply timed out"),
    (0x60, 0x06, 0xE3, "card not powered"),
    (0x60, 0x07, 0xE7, "card has no application"),
    (0x60, 0x08, 0xE7, "communication format error"),
    (0x60, 0x09, 0xE7, "card number in the command does not match the card"),
    (0x60, 0x0A, 0xE7, "wrong transaction type"),
    (0x60, 0xFF, 0xE7, "PSAM card operation failed"),
    (0x62, 0x00, 0xE7, "no information given"),
    (0x62, 0x81, 0xE7, "returned data faulty"),
    (0x62, 0x82, 0xE7, "end of file reached"),
    (0x62, 0x83, 0xE7, "selected file invalidated"),
    (0x62, 0x84, 0xE7, "FCI does not match"),
    (0x63, 0xC0, 0xE7, "PIN locked"),
    (0x63, 0xC1, 0xE7, "one more try left"),
    (0x63, 0xC2, 0xE7, "two more tries left"),
    (0x63, 0x00, 0xE7, "authentication failed"),
    (0x64, 0x00, 0xE7, "state flag unchanged"),
    (0x65, 0x81, 0xE7, "EEPROM write failed"),
    (0x67, 0x00, 0xE7, "wrong length"),
    (0x68, 0x82, 0xE7, "secure messaging not supported"),
    (0x69, 0x00, 0xE7, "cannot be processed"),
    (0x69, 0x01, 0xE7, "command not accepted"),
    (0x69, 0x81, 0xE7, "command incompatible with the file"),
    (0x69, 0x82, 0xE7, "security status not satisfied"),
    (0x69, 0x83, 0xE7, "PIN locked"),
    (0x69, 0x84, 0xE7, "referenced data invalid"),
    (0x69, 0x85, 0xE7, "conditions of use not satisfied"),
    (0x69, 0x86, 0xE7, "command not allowed"),
    (0x69, 0x87, 0xE7, "secure messaging data missing"),
    (0x69, 0x88, 0xE7, "secure messaging data incorrect"),
    (0x6A, 0x80, 0xE7, "wrong parameters in the data field"),
    (0x6A, 0x81, 0xE7, "function not supported"),
    (0x6A, 0x82, 0xE7, "file not found"),
    (0x6A, 0x83, 0xE7, "record not found"),
    (0x6A, 0x84, 0xE7, "not enough space in the file"),
    (0x6A, 0x86, 0xE7, "wrong parameters P1 P2"),
    (0x6A, 0x88, 0xE7, "referenced data not found"),
    (0x6B, 0x00, 0xE7, "wrong parameters"),
    (0x6E, 0x00, 0xE7, "invalid CLA"),
    (0x6F, 0x00, 0xE7, "data invalid"),
    (0x93, 0x01, 0xE7, "insufficient amount"),
    (0x93, 0x02, 0xE7, "MAC invalid"),
    (0x93, 0x03, 0xE7, "application locked for good"),
    (0x94, 0x01, 0xE7, "insufficient amount"),
    (0x94, 0x02, 0xE7, "transaction counter at its maximum"),
    (0x94, 0x03, 0xE7, "key index not supported"),
    (0x94, 0x06, 0xE7, "MAC not available"),
)
UNLISTED_STATUS = "unknown error"

# (result code, meaning) for the codes that are not status words. The library
# itself returns only -2, -3, -11 and -12; a code not listed gets UNKNOWN_ERROR.
ERRORS: Tuple[Tuple[int, str], ...] = (
    (-2, "receiving data timed out"),
    (-3, "the reader broke off its reply (it sent EOT or NUL)"),
    (-11, "IC card packet checksum wrong"),
    (-12, "IC card packet format wrong"),
    (-101, "no configuration file"),
    (-102, "section missing from the configuration file"),
    (-103, "entry missing from the configuration file"),
    (-104, "configuration file content wrong"),
    (-201, "communication port opened twice"),
    (-202, "ioctl failed"),
    (-203, "opening the device file failed"),
    (-204, "wrong communication port number"),
    (-301, "reading basic information failed"),
    (-302, "reading cardholder information failed"),
    (-304, "reading a transaction record failed"),
    (-303, "wrong transaction type"),
    (-305, "card application serial number differs"),
    (-306, "issuer identifier differs"),
    (-307, "IC card expired"),
    (-308, "merchant number not supported"),
    (-401, "reading the magnetic stripe failed"),
    (-402, "reading track 2 failed"),
    (-403, "reading track 3 failed"),
    (-404, "no data to write to the stripe"),
    (-405, "writing the magnetic stripe failed"),
    (-1, "error..."),
)
UNKNOWN_ERROR = "unknown error..."
