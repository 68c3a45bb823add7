// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import javax.smartcardio.CardException;
import javax.smartcardio.CardTerminal;
import javax.smartcardio.CardTerminals;

/** The configured readers; a card's coming and going is seen by asking each in turn. */
final class VurovodTerminals extends CardTerminals {
    private final List<VurovodTerminal> terminals;
    // Presence as the last waitForChange saw it, and what changed then.
    private final Map<VurovodTerminal, Boolean> seen = new HashMap<>();
    private final List<CardTerminal> inserted = new ArrayList<>();
    private final List<CardTerminal> removed = new ArrayList<>();

    VurovodTerminals(List<VurovodTerminal> terminals) {
        this.terminals = Collections.unmodifiableList(new ArrayList<>(terminals));
    }

    @Override
    public synchronized List<CardTerminal> list(State state) throws CardException {
        switch (state) {
        case ALL:
            return new ArrayList<>(terminals);
        case CARD_INSERTION:
            return new ArrayList<>(inserted);
        case CARD_REMOVAL:
            return new ArrayList<>(removed);
        default:
            List<CardTerminal> chosen = new ArrayList<>();
            for (VurovodTerminal terminal : terminals) {
                if (terminal.isCardPresent() == (state == State.CARD_PRESENT)) {
                    chosen.add(terminal);
                }
            }
            return chosen;
        }
    }

    @Override
    public synchronized boolean waitForChange(long timeout) throws CardException {
        if (timeout < 0) {
            throw new IllegalArgumentException("timeout is not negative: " + timeout);
        }
        if (terminals.isEmpty()) {
            throw new IllegalStateException("no terminals are configured");
        }
        long end = System.nanoTime() + timeout * 1_000_000L;
        while (true) {
            inserted.clear();
            removed.clear();
            for (VurovodTerminal terminal : terminals) {
                boolean present = terminal.isCardPresent();
                // The first call only takes the state as it is, and waits.
                Boolean before = seen.put(terminal, present);
                if (before != null && before != present) {
                    (present ? inserted : removed).add(terminal);
                }
            }
            if (!inserted.isEmpty() || !removed.isEmpty()) {
                return true;
            }
            if (timeout != 0 && System.nanoTime() - end >= 0) {
                return false;
            }
            VurovodTerminal.pause();
        }
    }
}
