// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import javax.smartcardio.ATR;
import javax.smartcardio.Card;
import javax.smartcardio.CardChannel;
import javax.smartcardio.CardException;
import org.vurovod.VurovodException;

/**
 * A powered card in a terminal. Its basic channel's commands go to the
 * reader one library call each. The reader chooses the card's protocol
 * itself; getProtocol() tells the one its answer to reset names first.
 */
final class VurovodCard extends Card {
    private final VurovodTerminal terminal;
    private final ATR atr;
    private final String protocol;
    private final VurovodChannel basic;
    private volatile boolean valid = true;
    private Thread exclusive; // the thread that holds the card, if any

    VurovodCard(VurovodTerminal terminal, byte[] answer, String requested) {
        this.terminal = terminal;
        this.atr = new ATR(answer);
        this.protocol = requested.equals("*") ? protocolOf(answer) : requested;
        this.basic = new VurovodChannel(this);
    }

    /** T=1 where the answer's first TDi names it, else T=0. */
    private static String protocolOf(byte[] answer) {
        if (answer.length < 2 || (answer[1] & 0x80) == 0) {
            return "T=0";
        }
        int td1 = 2 + Integer.bitCount(answer[1] & 0x70);
        return td1 < answer.length && (answer[td1] & 0x0F) == 1 ? "T=1" : "T=0";
    }

    VurovodTerminal terminal() {
        return terminal;
    }

    boolean isValid() {
        return valid;
    }

    /** Throws IllegalStateException once the card is disconnected, CardException while another thread holds it. */
    synchronized void check() throws CardException {
        if (!valid) {
            throw new IllegalStateException("the card has been disconnected");
        }
        if (exclusive != null && exclusive != Thread.currentThread()) {
            throw new CardException("another thread holds the card exclusively");
        }
    }

    @Override
    public ATR getATR() {
        return atr;
    }

    @Override
    public String getProtocol() {
        return protocol;
    }

    @Override
    public CardChannel getBasicChannel() {
        if (!valid) {
            throw new IllegalStateException("the card has been disconnected");
        }
        return basic;
    }

    @Override
    public CardChannel openLogicalChannel() throws CardException {
        check();
        throw new CardException("logical channels are not offered by this provider");
    }

    @Override
    public synchronized void beginExclusive() throws CardException {
        check();
        if (exclusive != null) {
            throw new CardException("this thread holds the card exclusively already");
        }
        exclusive = Thread.currentThread();
    }

    @Override
    public synchronized void endExclusive() throws CardException {
        check();
        if (exclusive != Thread.currentThread()) {
            throw new IllegalStateException("this thread does not hold the card exclusively");
        }
        exclusive = null;
    }

    @Override
    public byte[] transmitControlCommand(int controlCode, byte[] command) throws CardException {
        check();
        throw new CardException("the reader takes no control commands");
    }

    /** Powers the card down when reset is true; leaves it powered otherwise. */
    @Override
    public void disconnect(boolean reset) throws CardException {
        synchronized (this) {
            if (!valid) {
                return;
            }
            check();
            valid = false;
            exclusive = null;
        }
        terminal.disconnected(this);
        if (reset) {
            try {
                terminal.reader.powerDown(terminal.slot);
            } catch (VurovodException error) {
                throw new CardException("power-down on " + terminal.getName() + ": " + error.getMessage(), error);
            }
        }
    }

    @Override
    public String toString() {
        return "card in " + terminal.getName() + ", " + protocol;
    }
}
