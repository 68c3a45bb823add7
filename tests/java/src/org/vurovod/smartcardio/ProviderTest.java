// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.vurovod.Emulator.hex;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import javax.smartcardio.Card;
import javax.smartcardio.CardChannel;
import javax.smartcardio.CardException;
import javax.smartcardio.CardTerminal;
import javax.smartcardio.CardTerminals;
import javax.smartcardio.CommandAPDU;
import javax.smartcardio.ResponseAPDU;
import javax.smartcardio.TerminalFactory;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.vurovod.Emulator;

/** javax.smartcardio through the provider, as a card program uses it, against the emulator. */
class ProviderTest {
    @BeforeAll
    static void install() {
        VurovodProvider.install();
    }

    private static List<String> names(List<CardTerminal> terminals) {
        List<String> names = new ArrayList<>();
        for (CardTerminal terminal : terminals) {
            names.add(terminal.getName());
        }
        return names;
    }

    @Test
    void theConfiguredPortsAreTheTerminals() throws Exception {
        try (Emulator first = new Emulator("--empty", "1"); Emulator second = new Emulator()) {
            String[] ports = {first.port, first.port + "#1", second.port};
            CardTerminals terminals = TerminalFactory.getInstance("vurovod", ports).terminals();
            assertEquals(List.of(ports), names(terminals.list()));
            assertEquals(List.of(first.port, second.port), names(terminals.list(CardTerminals.State.CARD_PRESENT)));
            assertEquals(List.of(first.port + "#1"), names(terminals.list(CardTerminals.State.CARD_ABSENT)));
            // A String of names separated by commas says the same.
            assertEquals(List.of(ports),
                         names(TerminalFactory.getInstance("vurovod", String.join(",", ports)).terminals().list()));
        }
    }

    @Test
    void aCardProgramTalksToTheCard() throws Exception {
        try (Emulator emulator = new Emulator()) {
            CardTerminal terminal = TerminalFactory.getInstance("vurovod", emulator.port).terminals().getTerminal(emulator.port);
            assertTrue(terminal.isCardPresent());
            Card card = terminal.connect("*");
            assertArrayEquals(hex("3B021450"), card.getATR().getBytes());
            assertEquals("T=0", card.getProtocol());
            CardChannel channel = card.getBasicChannel();
            ResponseAPDU selected = channel.transmit(new CommandAPDU(hex("00A40000021001")));
            assertEquals(0x9000, selected.getSW());
            ResponseAPDU read = channel.transmit(new CommandAPDU(0x00, 0xB0, 0x00, 0x00, 5));
            assertEquals("vurov", new String(read.getData(), java.nio.charset.StandardCharsets.US_ASCII));
            assertEquals(0x9000, read.getSW());
            // Not found is the card's answer, not an exception.
            assertEquals(0x6A82, channel.transmit(new CommandAPDU(hex("00A40000023F01"))).getSW());

            ByteBuffer response = ByteBuffer.allocate(300);
            assertEquals(7, channel.transmit(ByteBuffer.wrap(hex("00B0000005")), response));
            assertEquals("7675726F769000", hex(java.util.Arrays.copyOf(response.array(), 7)));

            card.disconnect(true);
            assertThrows(IllegalStateException.class, () -> channel.transmit(new CommandAPDU(hex("00A40000023F00"))));
            // Powered down: the card is there, and needs powering up again.
            assertTrue(terminal.isCardPresent());
        }
    }

    @Test
    void aReplyFailureIsACardException() throws Exception {
        try (Emulator emulator = new Emulator("--fault", "bad-check")) {
            CardTerminal terminal = TerminalFactory.getInstance("vurovod", emulator.port).terminals().list().get(0);
            CardException error = assertThrows(CardException.class, () -> terminal.connect("*"));
            assertTrue(error.getMessage().contains("IC card packet checksum wrong"), error.getMessage());
        }
    }

    @Test
    void anEmptySlotHasNoCard() throws Exception {
        try (Emulator emulator = new Emulator("--empty", "0")) {
            CardTerminal terminal = TerminalFactory.getInstance("vurovod", emulator.port).terminals().list().get(0);
            assertFalse(terminal.isCardPresent());
            assertTrue(terminal.waitForCardAbsent(1));
            CardException error = assertThrows(CardException.class, () -> terminal.connect("T=0"));
            assertTrue(error.getMessage().contains("no card inserted"), error.getMessage());
        }
    }
}
