// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.vurovod.Emulator.hex;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The Java binding against the emulator: answers, status words, texts, reply failures, a missing port. */
class ReaderTest {
    private static final byte[] SELECT_MF = hex("00A40000023F00");
    private static final byte[] SELECT_EF = hex("00A40000021001");

    interface Call {
        void on(Reader reader) throws VurovodException;
    }

    private static Call call(String name) {
        switch (name) {
        case "powerUp":
            return reader -> reader.powerUp(0);
        case "powerDown":
            return reader -> reader.powerDown(0);
        default:
            return reader -> reader.transmit(SELECT_MF);
        }
    }

    @Test
    void powerUpReturnsTheAnswerAndPowerDownNothing() throws Exception {
        try (Emulator emulator = new Emulator()) {
            Reader reader = new Reader(emulator.port);
            assertEquals("3B021450", hex(reader.powerUp(0)));
            assertEquals("3B021450", hex(reader.powerUp(1)));
            reader.powerDown(0);
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {2, Limits.MAX_RESPONSE})
    void answersOfEveryLength(int length) throws Exception {
        String atr = "3B" + "00".repeat(length - 1);
        try (Emulator emulator = new Emulator("--atr", atr)) {
            assertEquals(atr, hex(new Reader(emulator.port).powerUp()));
        }
    }

    @ParameterizedTest
    @CsvSource({"3B, 3B", "18FF11, 18 02 11", "9000, 90 00"})
    void whatIsNoAnswerToResetFailsAndIsShown(String atr, String shown) throws Exception {
        try (Emulator emulator = new Emulator("--atr", atr)) {
            VurovodException error = assertThrows(VurovodException.class, () -> new Reader(emulator.port).powerUp());
            assertEquals(ResultCodes.ERR_FORMAT, error.code());
            assertTrue(error.getMessage().contains("the answer to power-up, " + shown + ", is no answer to reset"),
                       error.getMessage());
        }
    }

    // After SELECT EF 1001, the emulator's file of 300 bytes: some text, then bytes counting up.
    @ParameterizedTest
    @CsvSource({
        "00A4040008F05655524F564F44, '', 9000",     // case 3
        "00A4040008F05655524F564F4400, '', 9000",   // case 4: Le is not data
        "00B0000005, 7675726F76, 9000",            // case 2: "vurov"
        "00200000, '', 63C3",                      // case 1, an unlisted status word
        "00A40000023F01, '', 6A82",
        "0020000003999999, '', 63C2",
        "00CA000000, '', 6D00",
    })
    void transmitReturnsEveryReplyWithItsStatusWord(String apdu, String data, String statusWord) throws Exception {
        try (Emulator emulator = new Emulator()) {
            Reader reader = new Reader(emulator.port);
            reader.powerUp();
            reader.transmit(SELECT_EF);
            Response response = reader.transmit(hex(apdu));
            assertEquals(data, hex(response.data()));
            assertEquals(statusWord, String.format("%04X", response.statusWord()));
        }
    }

    @Test
    void theLongestResponseAndTheEndOfTheFile() throws Exception {
        try (Emulator emulator = new Emulator()) {
            Reader reader = new Reader(emulator.port);
            reader.powerUp();
            reader.transmit(SELECT_EF);
            byte[] data = reader.transmit(hex("00B0000000")).data();
            assertEquals(Limits.MAX_RESPONSE, data.length);
            assertEquals("vurovod sample file", new String(data, 0, 19, StandardCharsets.US_ASCII));
            Response end = reader.transmit(hex("00B0010080"));
            byte[] rest = new byte[300 - 256];
            for (int i = 0; i < rest.length; ++i) {
                rest[i] = (byte) (256 - 19 + i);
            }
            assertArrayEquals(rest, end.data());
            assertEquals(0x6282, end.statusWord());
        }
    }

    @Test
    void anUnpoweredCardGivesTheReadersStatus() throws Exception {
        try (Emulator emulator = new Emulator()) {
            Response response = new Reader(emulator.port).transmit(SELECT_MF, 1);
            assertEquals(0x6006, response.statusWord());
            assertEquals("card not powered", Texts.statusMeaning(response.sw1(), response.sw2()));
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"powerUp", "powerDown"})
    void anEmptySlotThrowsNoCard(String name) throws Exception {
        try (Emulator emulator = new Emulator("--empty", "0")) {
            VurovodException error = assertThrows(VurovodException.class, () -> call(name).on(new Reader(emulator.port)));
            assertEquals(251, error.code());
            assertEquals(0x6000, error.statusWord());
            assertEquals("[6000]无卡插入", error.text());
            assertEquals("no card inserted", error.meaning());
            assertTrue(error.getMessage().contains("251") && error.getMessage().contains("no card inserted"));
        }
    }

    @ParameterizedTest
    @CsvSource({
        "powerUp, nul, -3, [-3]用户中断, the reader broke off its reply (it sent EOT or NUL)",
        "powerDown, eot, -3, [-3]用户中断, the reader broke off its reply (it sent EOT or NUL)",
        "transmit, nul, -3, [-3]用户中断, the reader broke off its reply (it sent EOT or NUL)",
        "powerUp, bad-check, -11, [-11]IC卡通讯包校验和不正确, IC card packet checksum wrong",
        "powerDown, bad-check, -11, [-11]IC卡通讯包校验和不正确, IC card packet checksum wrong",
        "transmit, bad-check, -11, [-11]IC卡通讯包校验和不正确, IC card packet checksum wrong",
        "powerUp, wrong-len, -12, [-12]IC卡通讯包格式不正确, IC card packet format wrong",
        "transmit, wrong-len, -12, [-12]IC卡通讯包格式不正确, IC card packet format wrong",
        "powerDown, hangup=3, -2, [-2]接收数据超时, receiving data timed out",
        "transmit, hangup=3, -2, [-2]接收数据超时, receiving data timed out",
    })
    void aSpoiltReplyThrows(String name, String fault, int code, String text, String meaning) throws Exception {
        try (Emulator emulator = new Emulator("--fault", fault)) {
            VurovodException error = assertThrows(VurovodException.class, () -> call(name).on(new Reader(emulator.port)));
            assertEquals(Arrays.asList(code, -1, text, meaning),
                         Arrays.asList(error.code(), error.statusWord(), error.text(), error.meaning()));
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"powerUp", "powerDown", "transmit"})
    void aMissingPortThrowsAtOnce(String name, @TempDir Path folder) {
        String port = folder.resolve("no-such-port").toString();
        VurovodException error = assertThrows(VurovodException.class, () -> call(name).on(new Reader(port)));
        assertEquals(ResultCodes.ERR_RECEIVE_TIMEOUT, error.code());
        assertEquals("no such device: " + port, error.diagnosis());
    }

    // Refused before the library is called: the port is never opened.
    @ParameterizedTest
    @ValueSource(strings = {"", "00A400", "00B00000000100", "00A40000023F", "00A40000023F000000", "00A40400F8"})
    void aBadApduIsRefused(String apdu) {
        byte[] bytes = apdu.equals("00A40400F8") ? Arrays.copyOf(hex(apdu), 5 + 248) : hex(apdu);
        assertThrows(IllegalArgumentException.class, () -> new Reader("/nonexistent").transmit(bytes));
    }

    @Test
    void aSharedCodesMeaningFollowsItsStatusWord() {
        assertEquals("file not found", Texts.resultMeaning(0xE7, "[6A82]"));
        assertEquals("a listed status word other than success", Texts.resultMeaning(0xE7));
        assertEquals("IC card packet checksum wrong", Texts.resultMeaning(ResultCodes.ERR_CHECKSUM));
    }

    @ParameterizedTest
    @CsvSource({"90, 00, 0", "60, 00, 251", "6A, 82, 231", "6D, 00, -10"})
    void theCodeOfAStatusWord(String sw1, String sw2, int code) {
        assertEquals(code, Texts.statusCode(Integer.parseInt(sw1, 16), Integer.parseInt(sw2, 16)));
    }
}
