// SPDX-License-Identifier: Apache-2.0
package org.vurovod.smartcardio;

import java.security.Provider;
import java.security.Security;

/**
 * The javax.smartcardio provider "vurovod": TerminalFactory.getInstance("vurovod",
 * ports) gives the readers on the serial ports named as terminals, each
 * talked to through the vurovod library, with no PC/SC service between.
 *
 * <p>Install it once with {@link #install()} (or Security.addProvider), or
 * name it in the java.security file; the jar lists it for ServiceLoader.
 */
public final class VurovodProvider extends Provider {
    private static final long serialVersionUID = 1L;

    /** The provider's name, and the type of its TerminalFactory. */
    public static final String NAME = "vurovod";

    public VurovodProvider() {
        super(NAME, "1.0", "vurovod: smart-card readers on serial ports, through the vurovod library");
        putService(new Service(this, "TerminalFactory", NAME, VurovodTerminalFactorySpi.class.getName(),
                               null, null));
    }

    /** Adds the provider to the process's list, where it is not there yet, and returns it. */
    public static synchronized Provider install() {
        Provider installed = Security.getProvider(NAME);
        if (installed == null) {
            installed = new VurovodProvider();
            Security.addProvider(installed);
        }
        return installed;
    }
}
