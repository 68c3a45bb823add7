// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import java.nio.ByteBuffer;
import javax.smartcardio.Card;
import javax.smartcardio.CardChannel;
import javax.smartcardio.CardException;
import javax.smartcardio.CommandAPDU;
import javax.smartcardio.ResponseAPDU;
import org.vurovod.Response;
import org.vurovod.VurovodException;

/** The basic channel of a card: each command one exchange through the library. */
final class VurovodChannel extends CardChannel {
    private static final int MANAGE_CHANNEL = 0x70;

    private final VurovodCard card;

    VurovodChannel(VurovodCard card) {
        this.card = card;
    }

    @Override
    public Card getCard() {
        return card;
    }

    @Override
    public int getChannelNumber() {
        if (!card.isValid()) {
            throw new IllegalStateException("the card has been disconnected");
        }
        return 0;
    }

    private byte[] exchange(byte[] command) throws CardException {
        card.check();
        if (command.length >= 2 && (command[1] & 0xFF) == MANAGE_CHANNEL) {
            throw new IllegalArgumentException("MANAGE CHANNEL goes through Card.openLogicalChannel()");
        }
        Response response;
        try {
            response = card.terminal().reader.transmit(command, card.terminal().slot);
        } catch (VurovodException error) {
            throw new CardException("transmit on " + card.terminal().getName() + ": " + error.getMessage(), error);
        } catch (IllegalArgumentException error) {
            throw new CardException(error.getMessage(), error);
        }
        byte[] data = response.data();
        byte[] whole = new byte[data.length + 2];
        System.arraycopy(data, 0, whole, 0, data.length);
        whole[data.length] = (byte) response.sw1();
        whole[data.length + 1] = (byte) response.sw2();
        return whole;
    }

    /** Short APDUs only: an extended one, or one of more than 247 data bytes, throws CardException. */
    @Override
    public ResponseAPDU transmit(CommandAPDU command) throws CardException {
        return new ResponseAPDU(exchange(command.getBytes()));
    }

    @Override
    public int transmit(ByteBuffer command, ByteBuffer response) throws CardException {
        if (command == response) {
            throw new IllegalArgumentException("the command and the response are one buffer");
        }
        if (response.isReadOnly()) {
            throw new java.nio.ReadOnlyBufferException();
        }
        byte[] bytes = new byte[command.remaining()];
        command.duplicate().get(bytes);
        byte[] reply = exchange(bytes);
        if (response.remaining() < reply.length) {
            throw new CardException("the response buffer holds " + response.remaining() + " bytes, the reply "
                                    + reply.length);
        }
        command.position(command.limit());
        response.put(reply);
        return reply.length;
    }

    @Override
    public void close() throws CardException {
        throw new IllegalStateException("the basic channel cannot be closed");
    }
}
