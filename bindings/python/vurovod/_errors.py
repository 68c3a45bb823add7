# SPDX-License-Identifier: Apache-2.0
"""Result codes: the exception, the library's texts and their English meanings."""

import ctypes
import operator
import re
from typing import Any, Callable, Dict, Optional, Tuple

from . import _library
from ._limits import ERR_UNLISTED_STATUS, MAX_STATUS_CODE
from ._meanings import ERRORS, STATUS_WORDS, UNKNOWN_ERROR, UNLISTED_STATUS

SUCCESS = "success"

_BY_STATUS_WORD: Dict[Tuple[int, int], Tuple[int, str]] = {
    (sw1, sw2): (code, meaning) for sw1, sw2, code, meaning in STATUS_WORDS
}
_BY_CODE: Dict[int, str] = dict(ERRORS)
# The status message the library keeps begins with the status word: "[6A82]".
_BRACKETED_STATUS_WORD = re.compile(r"\[([0-9A-F]{2})([0-9A-F]{2})\]")
# zelkGetErrorInfo writes at most 29 bytes; the rest is margin.
_TEXT_BUFFER_SIZE = 128
# Result codes are 32-bit signed integers.
_CODE_RANGE = range(-(2**31), 2**31)


def has_reply(code: int) -> bool:
    """True for the codes that come with a reply, its data and status word:
    0, a status-word code (1 to 255) and -10."""
    return 0 <= code <= MAX_STATUS_CODE or code == ERR_UNLISTED_STATUS


def status_meaning(sw1: int, sw2: int) -> str:
    """The English meaning of a status word: "success" for 90 00, the table's
    meaning for a listed one, "unknown error" for any other."""
    if (sw1, sw2) == (0x90, 0x00):
        return SUCCESS
    row = _BY_STATUS_WORD.get((sw1, sw2))
    return row[1] if row else UNLISTED_STATUS


def _status_word_in(text: str) -> Optional[Tuple[int, int]]:
    match = _BRACKETED_STATUS_WORD.match(text)
    if match is None:
        return None
    return int(match.group(1), 16), int(match.group(2), 16)


def result_meaning(code: int, text: str = "") -> str:
    """The English meaning of a result code.

    A positive code is shared by several status words (231 by most of them),
    so for those the status word that text (the library's text for the code)
    begins with decides, when it is one that gives this code.
    """
    if code == 0:
        return SUCCESS
    if code == ERR_UNLISTED_STATUS:
        return UNLISTED_STATUS
    if code < 0:
        return _BY_CODE.get(code, UNKNOWN_ERROR)
    status_word = _status_word_in(text)
    row = _BY_STATUS_WORD.get(status_word) if status_word else None
    if row is not None and row[0] == code:
        return row[1]
    meanings = {meaning for _, _, row_code, meaning in STATUS_WORDS if row_code == code}
    if len(meanings) == 1:
        return meanings.pop()
    if meanings:
        return "a listed status word other than success"
    return UNKNOWN_ERROR


def error_text(code: int) -> str:
    """The library's text for a result code (zelkGetErrorInfo), decoded from
    GB2312: "[-11]IC卡通讯包校验和不正确", or for a status-word code the
    status message of the last non-success status word of any thread in the
    process, "[6A82]未找到文件" (empty before the first one).

    A code outside the 32-bit signed range raises OverflowError."""
    code = operator.index(code)
    if code not in _CODE_RANGE:
        raise OverflowError(f"a result code is a 32-bit signed integer, not {code}")
    buffer = ctypes.create_string_buffer(_TEXT_BUFFER_SIZE)
    _library.load().zelkGetErrorInfo(code, buffer)
    return buffer.value.decode("gb2312", errors="replace")


class VurovodError(Exception):
    """A call to the reader failed.

    code is the library's result code; text the library's own text for it
    (Chinese, from zelkGetErrorInfo); meaning its English meaning. For a -2
    that came of the port rather than of the reader, diagnosis says what is
    wrong with the port: missing, not a serial device, not permitted, held
    or read by another program (named with its pid); else it is None.

    Looking at the port takes milliseconds, which a caller that only retries
    should not pay: given diagnose, the error calls it the first time
    diagnosis (or the message) is read, and keeps what it said. The error is
    raised at once, and the diagnosis tells what the system shows when it is
    read. A pickled error carries its diagnosis worked out.
    """

    def __init__(self, code: int, text: str, meaning: str, diagnosis: Optional[str] = None,
                 *, diagnose: Optional[Callable[[], Optional[str]]] = None) -> None:
        super().__init__(code, text, meaning)
        self.code = code
        self.text = text
        self.meaning = meaning
        self._diagnosis = diagnosis
        self._diagnose = diagnose

    @property
    def diagnosis(self) -> Optional[str]:
        diagnose = self._diagnose
        if diagnose is not None:
            self._diagnosis = diagnose()
            self._diagnose = None
        return self._diagnosis

    @diagnosis.setter
    def diagnosis(self, diagnosis: Optional[str]) -> None:
        self._diagnosis = diagnosis
        self._diagnose = None

    def __reduce__(self) -> Tuple[Any, ...]:
        # Worked out here: another process would look at its own /proc.
        state = dict(self.__dict__, _diagnosis=self.diagnosis, _diagnose=None)
        return type(self), self.args, state

    @classmethod
    def from_code(cls, code: int, diagnosis: Optional[str] = None, *,
                  diagnose: Optional[Callable[[], Optional[str]]] = None) -> "VurovodError":
        """The error for a result code, with the library's text and its meaning;
        diagnosis, or diagnose to work it out when it is first read."""
        text = error_text(code)
        return cls(code, text, result_meaning(code, text), diagnosis, diagnose=diagnose)

    def __str__(self) -> str:
        if self.diagnosis:
            return f"{self.diagnosis} (result {self.code}, {self.text})"
        return f"result {self.code}: {self.meaning} ({self.text})"
