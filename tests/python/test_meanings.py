# SPDX-License-Identifier: Apache-2.0
"""The package's English table against the library's own codes and texts."""

import pytest
from vurovod_testkit import reply_frame

from vurovod import Reader, VurovodError, error_text, result_meaning, status_meaning
from vurovod._meanings import ERRORS, STATUS_WORDS, UNKNOWN_ERROR, UNLISTED_STATUS

LIBRARY_UNKNOWN_ERROR = "未知错误..."


@pytest.mark.parametrize("code, meaning", ERRORS, ids=[str(code) for code, _ in ERRORS])
def test_every_error_code_is_one_the_library_has_a_text_for(code, meaning):
    text = error_text(code)
    assert text.startswith(f"[{code}]") and not text.endswith(LIBRARY_UNKNOWN_ERROR)
    assert result_meaning(code, text) == meaning


@pytest.mark.parametrize("code", [-5, -10000, -(2**31)])
def test_an_unlisted_error_code_is_unknown_to_both(code):
    assert error_text(code) == f"[{code}]{LIBRARY_UNKNOWN_ERROR}"
    assert result_meaning(code) == UNKNOWN_ERROR


@pytest.mark.parametrize("code, error", [
    pytest.param(2**31, OverflowError, id="2**31"),
    pytest.param(-(2**31) - 1, OverflowError, id="-2**31 - 1"),
    pytest.param(2**32 - 2, OverflowError, id="-2 wrapped"),
    pytest.param(-2.0, TypeError, id="float"),
])
def test_a_code_outside_32_bits_is_refused_not_wrapped(code, error):
    with pytest.raises(error):
        error_text(code)


def power_up_answered_with(scripted_reader, sw1, sw2):
    scripted_reader.answer(reply_frame(sw1, sw2, b"\x3b"))
    with pytest.raises(VurovodError) as raised:
        Reader(scripted_reader.port).power_up()
    return raised.value


@pytest.mark.parametrize(
    "sw1, sw2, code, meaning",
    STATUS_WORDS,
    ids=[f"{sw1:02X}{sw2:02X} {meaning}" for sw1, sw2, _, meaning in STATUS_WORDS],
)
def test_every_listed_status_word_gives_the_librarys_code_and_its_meaning(
        scripted_reader, sw1, sw2, code, meaning):
    error = power_up_answered_with(scripted_reader, sw1, sw2)
    assert error.code == code
    assert error.text.startswith(f"[{sw1:02X}{sw2:02X}]")
    assert error.meaning == meaning
    assert status_meaning(sw1, sw2) == meaning


@pytest.mark.parametrize("sw1, sw2", [(0x90, 0x01), (0x6C, 0x10), (0x61, 0x08), (0x00, 0x00)])
def test_an_unlisted_status_word_is_unknown_to_both(scripted_reader, sw1, sw2):
    error = power_up_answered_with(scripted_reader, sw1, sw2)
    assert (error.code, error.meaning) == (-10, UNLISTED_STATUS)
    assert error.text == f"[{sw1:02X}{sw2:02X}]未知错误"
    assert status_meaning(sw1, sw2) == UNLISTED_STATUS


def test_success_has_a_meaning_too():
    assert status_meaning(0x90, 0x00) == result_meaning(0) == "success"


@pytest.mark.parametrize(
    "code, text, meaning",
    [
        # 231 stands for most status words: the one in the text decides.
        pytest.param(231, "[6A82]...", "file not found", id="231 with its status word"),
        pytest.param(231, "", "a listed status word other than success", id="231 alone"),
        # The message may be another thread's, for a status word of another code.
        pytest.param(251, "[6A82]...", "no card inserted", id="code over a stale message"),
        pytest.param(5, "", UNKNOWN_ERROR, id="a code no status word has"),
    ],
)
def test_the_meaning_of_a_status_code(code, text, meaning):
    assert result_meaning(code, text) == meaning
