# SPDX-License-Identifier: Apache-2.0
"""Reader against the emulator: answers, status words, reply failures."""

import threading

import pytest
from vurovod_testkit import CLOSING, OPENING, command_frame, reply_frame

from vurovod import ERR_FORMAT, Reader, Response, VurovodError, status_meaning

SELECT_MF = bytes.fromhex("00A40000023F00")
SELECT_EF = bytes.fromhex("00A40000021001")
# The emulator's 300-byte EF 1001: some text, then bytes counting up from 00.
ELEMENTARY_FILE_START = b"vurovod sample file"
ELEMENTARY_FILE = ELEMENTARY_FILE_START + bytes(i & 0xFF for i in range(300 - 19))


def test_power_up_returns_the_answer_and_power_down_returns_nothing(emulator):
    reader = Reader(emulator())
    assert reader.power_up(0) == bytes.fromhex("3B021450")
    assert reader.power_up(1) == bytes.fromhex("3B021450")
    assert reader.power_down(0) is None


@pytest.mark.parametrize(
    "atr, expected",
    [
        pytest.param("3B00", "3B00", id="shortest answer"),
        pytest.param("3B" * 253, "3B" * 253, id="longest answer"),
    ],
)
def test_power_up_answers_of_every_length(emulator, atr, expected):
    assert Reader(emulator("--atr", atr)).power_up() == bytes.fromhex(expected)


@pytest.mark.parametrize(
    "atr, shown",
    [
        pytest.param("3B", "3B", id="one byte"),
        # The library reports the second byte of an answer that begins with 18 as 02.
        pytest.param("18FF11", "18 02 11", id="18 rule"),
        pytest.param("9000", "90 00", id="another command's status word"),
    ],
)
def test_power_up_that_is_no_answer_to_reset_fails_and_shows_it(emulator, atr, shown):
    with pytest.raises(VurovodError) as raised:
        Reader(emulator("--atr", atr)).power_up()
    assert raised.value.code == ERR_FORMAT
    assert f"the answer to power-up, {shown}, is no answer to reset" in str(raised.value)


@pytest.mark.parametrize(
    "apdu, expected",
    [
        # Cases 3 and 4 with the same SELECT by name: Le is not taken for data.
        pytest.param("00A4040008F05655524F564F44", (b"", 0x90, 0x00), id="case 3"),
        pytest.param("00A4040008F05655524F564F4400", (b"", 0x90, 0x00), id="case 4"),
        pytest.param("00B0000005", (b"vurov", 0x90, 0x00), id="case 2, Le 5"),
        # VERIFY without data asks for the tries left: 63 C3 is not a listed status.
        pytest.param("00200000", (b"", 0x63, 0xC3), id="case 1"),
    ],
)
def test_transmit_sends_each_apdu_case(emulator, apdu, expected):
    reader = Reader(emulator())
    reader.power_up()
    reader.transmit(SELECT_MF)
    reader.transmit(SELECT_EF)
    response = reader.transmit(bytes.fromhex(apdu))
    assert isinstance(response, Response)
    assert response == expected


VERIFY_WITH_ZEROS = "0020000003001200"


@pytest.mark.parametrize("apdu", [
    pytest.param(bytes.fromhex(VERIFY_WITH_ZEROS), id="bytes"),
    pytest.param(bytearray.fromhex(VERIFY_WITH_ZEROS), id="bytearray"),
    pytest.param(memoryview(bytes.fromhex("FF" + VERIFY_WITH_ZEROS))[1:], id="memoryview"),
])
def test_the_command_goes_on_the_line_whole(scripted_reader, apdu):
    # Data bytes of 00 are data, not an end.
    scripted_reader.answer(reply_frame(0x90, 0x00, b"\x00\x01"))
    assert Reader(scripted_reader.port).transmit(apdu, slot=1) == (b"\x00\x01", 0x90, 0x00)
    scripted_reader.close()
    card_command = bytes.fromhex("01" "00200000" "03" "001200" "00")
    assert scripted_reader.received == OPENING + command_frame(0xE3, card_command) + CLOSING


def test_transmit_returns_the_longest_response_whole(emulator):
    # Le 00: as much as one reply holds.
    reader = Reader(emulator())
    reader.power_up()
    reader.transmit(SELECT_EF)
    data, sw1, sw2 = reader.transmit(bytes.fromhex("00B0000000"))
    assert (len(data), sw1, sw2) == (253, 0x90, 0x00)
    assert data == ELEMENTARY_FILE[:253]


@pytest.mark.parametrize(
    "apdu, expected",
    [
        pytest.param("00A40000023F01", (b"", 0x6A, 0x82), id="file not found"),
        pytest.param("0020000003999999", (b"", 0x63, 0xC2), id="wrong PIN"),
        pytest.param("00CA000000", (b"", 0x6D, 0x00), id="unlisted status word"),
        # A read that runs past the end gets what there is, with 62 82.
        pytest.param("00B0010080", (ELEMENTARY_FILE[256:], 0x62, 0x82), id="data and 6282"),
    ],
)
def test_transmit_returns_a_non_success_status_word_with_its_data(emulator, apdu, expected):
    reader = Reader(emulator())
    reader.power_up()
    reader.transmit(SELECT_EF)
    assert reader.transmit(bytes.fromhex(apdu)) == expected


def test_transmit_to_an_unpowered_card_returns_the_readers_status(emulator):
    reader = Reader(emulator())
    data, sw1, sw2 = reader.transmit(SELECT_MF, slot=1)
    assert (data, sw1, sw2) == (b"", 0x60, 0x06)
    assert status_meaning(sw1, sw2) == "card not powered"


def test_slots_are_kept_apart(emulator):
    reader = Reader(emulator("--empty", "0"))
    with pytest.raises(VurovodError):
        reader.power_up(0)
    reader.power_up(1)
    assert reader.transmit(SELECT_MF, slot=1)[1:] == (0x90, 0x00)
    assert reader.transmit(SELECT_MF, slot=0)[1:] == (0x60, 0x00)


@pytest.mark.parametrize("call", ["power_up", "power_down"])
def test_an_empty_slot_raises_no_card(emulator, call):
    reader = Reader(emulator("--empty", "1"))
    with pytest.raises(VurovodError) as raised:
        getattr(reader, call)(1)
    error = raised.value
    assert (error.code, error.text, error.meaning) == (251, "[6000]无卡插入", "no card inserted")
    assert "251" in str(error) and "no card inserted" in str(error)


FAILURES = [
    pytest.param("nul", -3, "[-3]用户中断", "the reader broke off its reply (it sent EOT or NUL)", id="nul"),
    pytest.param("eot", -3, "[-3]用户中断", "the reader broke off its reply (it sent EOT or NUL)", id="eot"),
    pytest.param("bad-check", -11, "[-11]IC卡通讯包校验和不正确",
                 "IC card packet checksum wrong", id="bad check byte"),
    pytest.param("wrong-len", -12, "[-12]IC卡通讯包格式不正确",
                 "IC card packet format wrong", id="wrong length byte"),
    pytest.param("hangup=3", -2, "[-2]接收数据超时", "receiving data timed out", id="hangup"),
]
CALLS = {
    "power_up": lambda reader: reader.power_up(0),
    "power_down": lambda reader: reader.power_down(0),
    "transmit": lambda reader: reader.transmit(SELECT_MF),
}


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("fault, code, text, meaning", FAILURES)
def test_a_spoilt_reply_raises(emulator, call, fault, code, text, meaning):
    reader = Reader(emulator("--fault", fault))
    with pytest.raises(VurovodError) as raised:
        CALLS[call](reader)
    assert (raised.value.code, raised.value.text, raised.value.meaning) == (code, text, meaning)


@pytest.mark.parametrize("call", CALLS)
def test_a_missing_port_raises_at_once(tmp_path, call):
    with pytest.raises(VurovodError) as raised:
        CALLS[call](Reader(tmp_path / "no-such-port"))
    assert raised.value.code == -2


@pytest.mark.parametrize(
    "apdu, error",
    [
        pytest.param(b"", ValueError, id="empty"),
        pytest.param(b"\x00\xa4\x00", ValueError, id="three bytes"),
        pytest.param(bytes.fromhex("00A4000000FF"), ValueError, id="00 then one byte"),
        pytest.param(bytes.fromhex("00A4000000000200"), ValueError, id="extended case 3"),
        pytest.param(bytes.fromhex("00A40000023F"), ValueError, id="Lc longer than the data"),
        pytest.param(bytes.fromhex("00A40000023F000000"), ValueError, id="bytes after Le"),
        pytest.param("00A40000023F00", TypeError, id="hex text"),
        # One frame's length byte counts at most 247 data bytes.
        pytest.param(bytes.fromhex("00A40400F8") + bytes(248), ValueError, id="248 data bytes"),
        pytest.param(bytes.fromhex("00A40400FF") + bytes(255) + b"\x00", ValueError,
                     id="255 data bytes and Le"),
    ],
)
def test_a_bad_apdu_is_refused_before_anything_is_sent(scripted_reader, apdu, error):
    # Were it sent, the answer would end the call at once.
    scripted_reader.answer(reply_frame(0x90, 0x00))
    with pytest.raises(error):
        Reader(scripted_reader.port).transmit(apdu)
    assert scripted_reader.received == b""


@pytest.mark.parametrize("slot", [-1, 256, 1.0])
def test_a_slot_out_of_range_is_refused_before_anything_is_sent(scripted_reader, slot):
    scripted_reader.answer(reply_frame(0x90, 0x00))
    reader = Reader(scripted_reader.port)
    for call in (reader.power_up, reader.power_down, lambda s: reader.transmit(SELECT_MF, s)):
        with pytest.raises((ValueError, TypeError)):
            call(slot)
    assert scripted_reader.received == b""


def test_a_port_name_with_a_nul_is_refused():
    with pytest.raises(ValueError):
        Reader("/dev/ttyS0\0/x")


def test_the_longest_command_reaches_the_card(emulator):
    # 247 data bytes: the frame's length byte is FF.
    reader = Reader(emulator())
    reader.power_up()
    assert reader.transmit(bytes.fromhex("00A40400F7") + bytes(247) + b"\x00")[1:] == (0x6A, 0x82)


def test_readers_on_two_ports_run_from_two_threads(emulator):
    readers = [Reader(emulator()), Reader(emulator("--atr", "3B00"))]
    results = [[], []]

    def drive(index):
        reader = readers[index]
        results[index].append(reader.power_up())
        for _ in range(10):
            results[index].append(reader.transmit(bytes.fromhex("0084000008")))
        reader.power_down()

    threads = [threading.Thread(target=drive, args=(index,)) for index in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert results[0][0] == bytes.fromhex("3B021450") and results[1][0] == bytes.fromhex("3B00")
    for answers in results:
        assert len(answers) == 11
        assert all(len(data) == 8 and (sw1, sw2) == (0x90, 0x00) for data, sw1, sw2 in answers[1:])
