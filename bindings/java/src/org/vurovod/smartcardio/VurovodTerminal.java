// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import javax.smartcardio.Card;
import javax.smartcardio.CardException;
import javax.smartcardio.CardTerminal;
import org.vurovod.Reader;
import org.vurovod.Texts;
import org.vurovod.VurovodException;

/**
 * One slot of a reader on a serial port. Its name is the port, or the port,
 * "#" and the slot for a slot other than 0.
 *
 * <p>Whether a card is in is asked of the reader with a power-down of the
 * slot when no card of this terminal is connected in this process (a slot
 * without a card answers 60 00): the card is left unpowered, as it is
 * between connections.
 */
final class VurovodTerminal extends CardTerminal {
    /** How often a wait asks the reader again. */
    private static final long POLL_MS = 250;
    /** The result code of a slot without a card: the reader's status word 60 00. */
    private static final int NO_CARD = Texts.statusCode(0x60, 0x00);

    private final String name;
    final Reader reader;
    final int slot;
    private VurovodCard card; // the card connected, if any

    private VurovodTerminal(String name, String port, int slot) {
        this.name = name;
        this.reader = new Reader(port);
        this.slot = slot;
    }

    static VurovodTerminal named(String name) {
        int mark = name.lastIndexOf('#');
        if (mark < 0) {
            return new VurovodTerminal(name, name, 0);
        }
        int slot;
        try {
            slot = Integer.parseInt(name.substring(mark + 1));
        } catch (NumberFormatException error) {
            throw new IllegalArgumentException("not PORT#SLOT: " + name, error);
        }
        if (slot < 0 || slot > 255) {
            throw new IllegalArgumentException("a slot number is 0 to 255: " + name);
        }
        return new VurovodTerminal(name, name.substring(0, mark), slot);
    }

    static void pause() throws CardException {
        try {
            Thread.sleep(POLL_MS);
        } catch (InterruptedException error) {
            Thread.currentThread().interrupt();
            throw new CardException("interrupted while waiting for the reader", error);
        }
    }

    @Override
    public String getName() {
        return name;
    }

    @Override
    public String toString() {
        return "vurovod terminal " + name;
    }

    @Override
    public synchronized Card connect(String protocol) throws CardException {
        if (!protocol.equals("*") && !protocol.equals("T=0") && !protocol.equals("T=1")) {
            throw new IllegalArgumentException("the protocol is *, T=0 or T=1, not " + protocol);
        }
        if (card != null && card.isValid()) {
            return card;
        }
        try {
            card = new VurovodCard(this, reader.powerUp(slot), protocol);
        } catch (VurovodException error) {
            throw new CardException("connect on " + name + ": " + error.getMessage(), error);
        }
        return card;
    }

    synchronized void disconnected(VurovodCard gone) {
        if (card == gone) {
            card = null;
        }
    }

    @Override
    public boolean isCardPresent() throws CardException {
        synchronized (this) {
            if (card != null && card.isValid()) {
                return true;
            }
        }
        try {
            reader.powerDown(slot);
            return true;
        } catch (VurovodException error) {
            if (error.code() == NO_CARD) {
                return false;
            }
            throw new CardException("the reader on " + name + ": " + error.getMessage(), error);
        }
    }

    private boolean waitFor(boolean present, long timeout) throws CardException {
        if (timeout < 0) {
            throw new IllegalArgumentException("timeout is not negative: " + timeout);
        }
        long end = System.nanoTime() + timeout * 1_000_000L;
        while (isCardPresent() != present) {
            if (timeout != 0 && System.nanoTime() - end >= 0) {
                return false;
            }
            pause();
        }
        return true;
    }

    @Override
    public boolean waitForCardPresent(long timeout) throws CardException {
        return waitFor(true, timeout);
    }

    @Override
    public boolean waitForCardAbsent(long timeout) throws CardException {
        return waitFor(false, timeout);
    }
}
