// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import java.util.Arrays;

/**
 * A short command APDU (ISO/IEC 7816-4) in the fields the reader is sent. le
 * is 0 both when the APDU has none (cases 1 and 3) and when it is 00 (256
 * bytes wanted): the reader is always sent an Le byte.
 */
public final class Apdu {
    private static final byte[] NO_DATA = new byte[0];

    public final int cla;
    public final int ins;
    public final int p1;
    public final int p2;
    final byte[] data;
    public final int le;

    private Apdu(byte[] apdu, byte[] data, int le) {
        cla = apdu[0] & 0xFF;
        ins = apdu[1] & 0xFF;
        p1 = apdu[2] & 0xFF;
        p2 = apdu[3] & 0xFF;
        this.data = data;
        this.le = le;
    }

    /** The command data, Lc bytes. */
    public byte[] data() {
        return data.clone();
    }

    /**
     * Case 1 is CLA INS P1 P2; case 2 adds Le; case 3 adds Lc and Lc data
     * bytes (Lc 1 to 255); case 4 adds Lc, the data and Le. An extended-length
     * APDU and any other layout throw IllegalArgumentException.
     */
    public static Apdu parse(byte[] apdu) {
        int size = apdu.length;
        if (size < 4) {
            throw new IllegalArgumentException(
                "an APDU has at least 4 bytes (CLA INS P1 P2), this one " + size);
        }
        if (size == 4) {
            return new Apdu(apdu, NO_DATA, 0);
        }
        if (size == 5) {
            return new Apdu(apdu, NO_DATA, apdu[4] & 0xFF);
        }
        int lc = apdu[4] & 0xFF;
        if (lc == 0) {
            throw new IllegalArgumentException(
                "extended-length APDUs are not supported: the reader takes short APDUs only");
        }
        if (size != 5 + lc && size != 6 + lc) {
            throw new IllegalArgumentException(String.format(
                "malformed APDU: Lc %d needs %d or %d bytes, this one has %d", lc, 5 + lc, 6 + lc, size));
        }
        return new Apdu(apdu, Arrays.copyOfRange(apdu, 5, 5 + lc), size == 6 + lc ? apdu[size - 1] & 0xFF : 0);
    }
}
