// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import javax.smartcardio.CardTerminals;
import javax.smartcardio.TerminalFactorySpi;

/**
 * The terminals of TerminalFactory.getInstance("vurovod", params). params
 * names the ports: a String of names separated by commas, a String[] or a
 * Collection of Strings; null takes the system property vurovod.ports (names
 * separated by commas). A name is a port, "/dev/ttyUSB0" or "COM3", for slot
 * 0, or a port, "#" and a slot number, "/dev/ttyUSB0#1".
 */
public final class VurovodTerminalFactorySpi extends TerminalFactorySpi {
    private final CardTerminals terminals;

    public VurovodTerminalFactorySpi(Object params) {
        List<VurovodTerminal> list = new ArrayList<>();
        for (String name : names(params)) {
            list.add(VurovodTerminal.named(name));
        }
        terminals = new VurovodTerminals(list);
    }

    private static List<String> names(Object params) {
        List<String> names = new ArrayList<>();
        if (params == null) {
            params = System.getProperty("vurovod.ports", "");
        }
        if (params instanceof String) {
            for (String name : ((String) params).split(",")) {
                if (!name.trim().isEmpty()) {
                    names.add(name.trim());
                }
            }
        } else if (params instanceof String[]) {
            for (String name : (String[]) params) {
                names.add(name);
            }
        } else if (params instanceof Collection) {
            for (Object name : (Collection<?>) params) {
                if (!(name instanceof String)) {
                    throw new IllegalArgumentException("the ports are Strings, not " + name);
                }
                names.add((String) name);
            }
        } else {
            throw new IllegalArgumentException(
                "the ports are a String, a String[] or a Collection of Strings, not " + params.getClass().getName());
        }
        return names;
    }

    @Override
    protected CardTerminals engineTerminals() {
        return terminals;
    }
}
