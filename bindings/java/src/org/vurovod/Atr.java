// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

/**
 * Whether what a reader gave for a power-up is an answer to reset (ISO/IEC
 * 7816-3), judged as the client and the PC/SC driver judge it: TS 3B or 3F,
 * then T0, the interface bytes T0 and each TDi announce, the historical bytes
 * and, for any protocol but T=0, the check byte TCK.
 */
final class Atr {
    private Atr() {}

    // The bytes the answer announces; where a TDi lies beyond its end, more than it has.
    private static int announcedLength(byte[] atr) {
        int historical = atr[1] & 0x0F;
        int y = (atr[1] & 0xFF) >> 4;
        int at = 2;
        boolean checkByte = false;
        while (true) {
            int interfaceBytes = Integer.bitCount(y);
            if ((y & 0x8) == 0) {
                at += interfaceBytes;
                break;
            }
            int td = at + interfaceBytes - 1;
            at += interfaceBytes;
            if (td >= atr.length) {
                return at + historical;
            }
            if ((atr[td] & 0x0F) != 0) {
                checkByte = true;
            }
            y = (atr[td] & 0xFF) >> 4;
        }
        return at + historical + (checkByte ? 1 : 0);
    }

    /**
     * The verdict on an answer, "ok", "too-short" (fewer than TS and T0),
     * "not-ts" (TS neither 3B nor 3F) or "bytes-missing" (fewer bytes than T0
     * and the TDi announce), and for all but "ok" the reason in words.
     */
    static String[] judge(byte[] atr) {
        if (atr.length < 2) {
            return new String[] {"too-short",
                                 String.format("%d byte%s, fewer than TS and T0", atr.length, atr.length == 1 ? "" : "s")};
        }
        int ts = atr[0] & 0xFF;
        if (ts != 0x3B && ts != 0x3F) {
            return new String[] {"not-ts", String.format("TS is %02X, not 3B or 3F", ts)};
        }
        int announced = announcedLength(atr);
        if (announced > atr.length) {
            return new String[] {"bytes-missing", String.format(
                "T0 and its interface bytes announce %d bytes, there are %d", announced, atr.length)};
        }
        return new String[] {"ok", null};
    }
}
