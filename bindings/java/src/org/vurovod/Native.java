// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Platform;
import java.util.HashMap;
import java.util.Map;

/**
 * The library's four exports, mapped directly (JNA's fastest way): stdcall on
 * 32-bit Windows, the platform's default elsewhere. Every buffer is a Java
 * array, which JNA copies in and out around the call.
 */
final class Native {
    private Native() {}

    /** Where the library came from, for messages. */
    static final String LIBRARY;

    static {
        Map<String, Object> options = new HashMap<>();
        if (Platform.isWindows() && !Platform.is64Bit()) {
            options.put(Library.OPTION_CALLING_CONVENTION, Function.ALT_CONVENTION);
        }
        LIBRARY = libraryName();
        com.sun.jna.Native.register(Native.class, NativeLibrary.getInstance(LIBRARY, options));
    }

    /**
     * The system property vurovod.library or else the environment variable
     * VUROVOD_LIBRARY names the file to load; without either, "vurovod" is
     * looked for by its platform name (vurovod.dll, libvurovod.so) on
     * jna.library.path and the system's loader path.
     */
    private static String libraryName() {
        String named = System.getProperty("vurovod.library");
        if (named == null || named.isEmpty()) {
            named = System.getenv("VUROVOD_LIBRARY");
        }
        return named == null || named.isEmpty() ? "vurovod" : named;
    }

    static native int vuroVodPowerUp(int slot, byte[] atr, int[] atrLen, byte[] port);

    static native int vuroVodPowerDown(int slot, byte[] port);

    static native int vuroVodCommunication(int slot, int cla, int ins, int p1, int p2, int lc,
                                           byte[] data, int le, byte[] resp, byte[] respLen,
                                           byte[] status, byte[] port);

    static native int zelkGetErrorInfo(int code, byte[] text);
}
