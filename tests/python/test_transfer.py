# SPDX-License-Identifier: Apache-2.0
"""transmit() against the emulator's T=0 cards: answers longer than a frame
joined (on by default), 61 xx handed over with get_response=False, commands
over 247 data bytes by chaining or ENVELOPE."""
import pytest

from vurovod import ERR_FORMAT, Reader, VurovodError

SELECT_EF = bytes.fromhex("00A40000021001")


def counting(count):
    return bytes(i % 256 for i in range(count))


def security_operation(count):
    """PERFORM SECURITY OPERATION with count data bytes: the card answers their
    length in two bytes and their xor."""
    data = counting(count)
    xor = 0
    for byte in data:
        xor ^= byte
    apdu = bytes.fromhex("002A9E9A00") + count.to_bytes(2, "big") + data + b"\x00\x00"
    return apdu, count.to_bytes(2, "big") + bytes((xor,))


@pytest.mark.parametrize(
    "apdu, answer",
    [
        pytest.param("00CA010000", counting(256), id="256 bytes, Le 00"),
        pytest.param("00CA0400000400", counting(1024), id="1024 bytes, extended Le"),
        pytest.param("00CA1000", counting(4096), id="4096 bytes, no Le"),
        # 6C 0A: the command once more with Le 0A.
        pytest.param("00CA000A10", counting(10), id="a wrong Le"),
    ],
)
def test_a_long_answer_comes_whole(emulator, apdu, answer):
    reader = Reader(emulator("--card", "t0"))
    reader.power_up()
    assert reader.transmit(bytes.fromhex(apdu)) == (answer, 0x90, 0x00)


def test_a_256_byte_read_comes_whole(emulator):
    reader = Reader(emulator("--card", "t0"))
    reader.power_up()
    reader.transmit(SELECT_EF)
    data, sw1, sw2 = reader.transmit(bytes.fromhex("00B0000000"))
    assert (len(data), sw1, sw2) == (256, 0x90, 0x00)
    assert data.startswith(b"vurovod sample file")


def test_without_get_response_61xx_and_6cxx_are_handed_over(emulator):
    reader = Reader(emulator("--card", "t0"), get_response=False)
    reader.power_up()
    assert reader.transmit(bytes.fromhex("00CA010000")) == (b"", 0x61, 0x00)
    assert reader.transmit(bytes.fromhex("00C00000FD")) == (counting(253), 0x61, 0x03)
    assert reader.transmit(bytes.fromhex("00CA000A10")) == (b"", 0x6C, 0x0A)


def test_more_than_le_asked_for_is_an_error_not_a_cut(emulator):
    reader = Reader(emulator("--card", "t0"))
    reader.power_up()
    with pytest.raises(VurovodError) as raised:
        reader.transmit(bytes.fromhex("00CA040010"))
    assert raised.value.code == ERR_FORMAT
    assert "more bytes than the APDU's Le asks for" in str(raised.value)


def test_a_card_that_says_61_for_ever_ends_in_an_error(emulator):
    reader = Reader(emulator("--card", "endless"))
    reader.power_up()
    with pytest.raises(VurovodError) as raised:
        reader.transmit(bytes.fromhex("00CA010000"))
    assert raised.value.code == ERR_FORMAT
    assert "still had more to give (61 xx)" in str(raised.value)


@pytest.mark.parametrize("chaining", ["chain", "envelope"])
def test_a_300_byte_command_goes_in_pieces(emulator, chaining):
    apdu, answer = security_operation(300)
    reader = Reader(emulator("--card", "t0"), chaining=chaining)
    reader.power_up()
    assert reader.transmit(apdu) == (answer, 0x90, 0x00)


def test_without_chaining_a_300_byte_command_is_refused_unsent(emulator):
    apdu, _ = security_operation(300)
    reader = Reader(emulator("--card", "t0"))
    with pytest.raises(ValueError, match="chaining is off"):
        reader.transmit(apdu)
    with pytest.raises(ValueError):
        Reader(emulator(), chaining="yes")
