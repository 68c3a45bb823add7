// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import java.util.Arrays;

/** A card's reply to a command APDU: the response data and the status word. */
public final class Response {
    private final byte[] data;
    private final int sw1;
    private final int sw2;

    public Response(byte[] data, int sw1, int sw2) {
        this.data = data.clone();
        this.sw1 = sw1;
        this.sw2 = sw2;
    }

    public byte[] data() {
        return data.clone();
    }

    public int sw1() {
        return sw1;
    }

    public int sw2() {
        return sw2;
    }

    /** SW1 << 8 | SW2. */
    public int statusWord() {
        return sw1 << 8 | sw2;
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof Response)) {
            return false;
        }
        Response that = (Response) other;
        return Arrays.equals(data, that.data) && sw1 == that.sw1 && sw2 == that.sw2;
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(data) * 31 + statusWord();
    }

    @Override
    public String toString() {
        StringBuilder shown = new StringBuilder("Response(");
        for (byte b : data) {
            shown.append(String.format("%02X", b & 0xFF));
        }
        return shown.append(String.format(", %02X %02X)", sw1, sw2)).toString();
    }
}
