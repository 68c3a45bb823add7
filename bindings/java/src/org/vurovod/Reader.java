// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import java.io.File;
import java.nio.charset.Charset;
import java.util.Arrays;

/**
 * The card reader on a serial port, e.g. new Reader("/dev/ttyUSB0") or new
 * Reader("COM3").
 *
 * <p>Every call stands alone: the library opens the port, exchanges one
 * command with the reader and closes the port again, so a Reader holds
 * nothing open and needs no closing. A call blocks until the reader answers;
 * a reader that stays silent holds it for up to 300 s per reply byte. Calls
 * on different ports may run at once from different threads; a port that is
 * in use, by this process or another, fails at once with ERR_RECEIVE_TIMEOUT.
 * Slots are 0 to 255.
 */
public final class Reader {
    private final String port;
    private final byte[] portName;

    /** Throws IllegalArgumentException for a port name with a NUL in it. */
    public Reader(String port) {
        if (port.indexOf('\0') >= 0) {
            throw new IllegalArgumentException("a port name cannot hold a NUL character");
        }
        this.port = port;
        // The library opens the port with the platform's narrow-character
        // call: the encoding of the platform's file names.
        String encoding = System.getProperty("sun.jnu.encoding");
        Charset charset = encoding != null && Charset.isSupported(encoding) ? Charset.forName(encoding)
                                                                           : Charset.defaultCharset();
        byte[] name = port.getBytes(charset);
        portName = Arrays.copyOf(name, name.length + 1);
    }

    /** The port name as it was given. */
    public String port() {
        return port;
    }

    @Override
    public String toString() {
        return "Reader(" + port + ")";
    }

    private static int slotNumber(int slot) {
        if (slot < 0 || slot > 255) {
            throw new IllegalArgumentException("a slot number is 0 to 255, not " + slot);
        }
        return slot;
    }

    private VurovodException error(int result) {
        // A port that cannot be used gives ERR_RECEIVE_TIMEOUT at once, as a
        // reader that stays silent does after its time-outs: a missing device
        // is told apart here.
        String diagnosis = null;
        if (result == ResultCodes.ERR_RECEIVE_TIMEOUT && File.separatorChar == '/' && !new File(port).exists()) {
            diagnosis = "no such device: " + port;
        }
        return VurovodException.fromCode(result, diagnosis);
    }

    /**
     * Powers up the card in a slot and returns its answer (2 to 253 bytes).
     * Throws VurovodException for every result other than 0: a status word
     * other than 90 00 (a slot without a card gives 60 00, code 251) as well
     * as a reply that never came or was spoilt; and with ERR_FORMAT for an
     * answer that is no answer to reset (a line out of step can hand over
     * another command's reply).
     */
    public byte[] powerUp(int slot) throws VurovodException {
        byte[] atr = new byte[Limits.ATR_BUFFER_SIZE];
        int[] length = new int[1];
        int result = Native.vuroVodPowerUp(slotNumber(slot), atr, length, portName);
        if (result != 0) {
            throw error(result);
        }
        byte[] answer = Arrays.copyOf(atr, (int) Math.min(length[0] & 0xFFFFFFFFL, Limits.ATR_BUFFER_SIZE - 1));
        String[] verdict = Atr.judge(answer);
        if (!verdict[0].equals("ok")) {
            StringBuilder shown = new StringBuilder();
            for (byte b : answer) {
                shown.append(shown.length() == 0 ? "" : " ").append(String.format("%02X", b & 0xFF));
            }
            throw VurovodException.fromCode(ResultCodes.ERR_FORMAT, String.format(
                "the answer to power-up, %s, is no answer to reset (%s): "
                    + "the line may be out of step with the reader; power up again",
                shown.length() == 0 ? "nothing" : shown, verdict[1]));
        }
        return answer;
    }

    /** powerUp(0) */
    public byte[] powerUp() throws VurovodException {
        return powerUp(0);
    }

    /** Powers down the card in a slot. Throws VurovodException for every result other than 0. */
    public void powerDown(int slot) throws VurovodException {
        int result = Native.vuroVodPowerDown(slotNumber(slot), portName);
        if (result != 0) {
            throw error(result);
        }
    }

    /** powerDown(0) */
    public void powerDown() throws VurovodException {
        powerDown(0);
    }

    /**
     * Sends one short command APDU, CLA INS P1 P2 [Lc data] [Le], to the card
     * in a slot and returns its reply. A malformed or extended-length APDU,
     * or one with more than MAX_COMMAND_DATA data bytes, throws
     * IllegalArgumentException before anything is sent.
     *
     * <p>Every valid reply is returned, whatever its status word: 6A 82 or
     * 63 C2 are the card's answer, for the caller to judge
     * (Texts.statusMeaning gives their English meaning). Only a reply that
     * never came or was spoilt throws VurovodException.
     */
    public Response transmit(byte[] apdu, int slot) throws VurovodException {
        Apdu command = Apdu.parse(apdu);
        if (command.data.length > Limits.MAX_COMMAND_DATA) {
            throw new IllegalArgumentException(String.format(
                "a command carries at most %d data bytes in one frame, this one %d",
                Limits.MAX_COMMAND_DATA, command.data.length));
        }
        byte[] response = new byte[Limits.RESPONSE_BUFFER_SIZE];
        byte[] length = new byte[1];
        byte[] status = new byte[Limits.STATUS_BLOCK_SIZE];
        int result = Native.vuroVodCommunication(slotNumber(slot), command.cla, command.ins, command.p1,
                                                 command.p2, command.data.length, command.data, command.le,
                                                 response, length, status, portName);
        if (!Texts.hasReply(result)) {
            throw error(result);
        }
        return new Response(Arrays.copyOf(response, Math.min(length[0] & 0xFF, response.length)),
                            status[0] & 0xFF, status[1] & 0xFF);
    }

    /** transmit(apdu, 0) */
    public Response transmit(byte[] apdu) throws VurovodException {
        return transmit(apdu, 0);
    }
}
