// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import java.nio.charset.Charset;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;

/** Result codes and status words: the library's texts and their English meanings. */
public final class Texts {
    private Texts() {}

    /** The meaning of 0 and of 90 00. */
    public static final String SUCCESS = "success";

    private static final Charset GB2312 = Charset.forName("GB2312");
    private static final Map<Integer, StatusWordRow> BY_STATUS_WORD = new HashMap<>();
    private static final Map<Integer, String> BY_CODE = new HashMap<>();

    static {
        // The first row of a status word or code wins, as the library searches in order.
        for (StatusWordRow row : Meanings.STATUS_WORDS) {
            BY_STATUS_WORD.putIfAbsent(row.sw1 << 8 | row.sw2, row);
        }
        for (ErrorRow row : Meanings.ERRORS) {
            BY_CODE.putIfAbsent(row.code, row.meaning);
        }
    }

    /**
     * True for the codes that come with a reply, its data and status word: 0,
     * a status-word code (1 to 255) and ERR_UNLISTED_STATUS.
     */
    public static boolean hasReply(int code) {
        return (code >= 0 && code <= Limits.MAX_STATUS_CODE) || code == ResultCodes.ERR_UNLISTED_STATUS;
    }

    /**
     * The English meaning of a status word: "success" for 90 00, the table's
     * meaning for a listed one, "unknown error" for any other.
     */
    public static String statusMeaning(int sw1, int sw2) {
        if (sw1 == 0x90 && sw2 == 0x00) {
            return SUCCESS;
        }
        StatusWordRow row = BY_STATUS_WORD.get((sw1 & 0xFF) << 8 | (sw2 & 0xFF));
        return row != null ? row.meaning : Meanings.UNLISTED;
    }

    /**
     * The result code the library gives for a status word: 0 for 90 00, the
     * table's code for a listed one, ERR_UNLISTED_STATUS for any other.
     */
    public static int statusCode(int sw1, int sw2) {
        if (sw1 == 0x90 && sw2 == 0x00) {
            return 0;
        }
        StatusWordRow row = BY_STATUS_WORD.get((sw1 & 0xFF) << 8 | (sw2 & 0xFF));
        return row != null ? row.code : ResultCodes.ERR_UNLISTED_STATUS;
    }

    /** The status word a library text begins with, "[6A82]...", as SW1 << 8 | SW2; -1 for none. */
    public static int statusWordIn(String text) {
        if (text == null || text.length() < 6 || text.charAt(0) != '[' || text.charAt(5) != ']') {
            return -1;
        }
        int value = 0;
        for (int i = 1; i < 5; ++i) {
            int digit = "0123456789ABCDEF".indexOf(text.charAt(i));
            if (digit < 0) {
                return -1;
            }
            value = value << 4 | digit;
        }
        return value;
    }

    /**
     * The English meaning of a result code. A positive code is shared by
     * several status words (231 by most of them), so for those the status word
     * that text (the library's text for the code) begins with decides, when it
     * is one that gives this code.
     */
    public static String resultMeaning(int code, String text) {
        if (code == 0) {
            return SUCCESS;
        }
        if (code == ResultCodes.ERR_UNLISTED_STATUS) {
            return Meanings.UNLISTED;
        }
        if (code < 0) {
            return BY_CODE.getOrDefault(code, Meanings.UNKNOWN);
        }
        StatusWordRow row = BY_STATUS_WORD.get(statusWordIn(text));
        if (row != null && row.code == code) {
            return row.meaning;
        }
        Set<String> meanings = new HashSet<>();
        for (StatusWordRow each : Meanings.STATUS_WORDS) {
            if (each.code == code) {
                meanings.add(each.meaning);
            }
        }
        if (meanings.size() == 1) {
            return meanings.iterator().next();
        }
        return meanings.isEmpty() ? Meanings.UNKNOWN : "a listed status word other than success";
    }

    /** resultMeaning(code, "") */
    public static String resultMeaning(int code) {
        return resultMeaning(code, "");
    }

    /**
     * The library's text for a result code (zelkGetErrorInfo), decoded from
     * GB2312: "[-11]IC卡通讯包校验和不正确", or for a status-word code the
     * status message of the last non-success status word of any thread in the
     * process, "[6A82]未找到文件".
     */
    public static String errorText(int code) {
        // The library writes at most ERROR_TEXT_SIZE bytes.
        byte[] buffer = new byte[Limits.ERROR_TEXT_SIZE];
        Native.zelkGetErrorInfo(code, buffer);
        int length = 0;
        while (length < buffer.length && buffer[length] != 0) {
            ++length;
        }
        return new String(buffer, 0, length, GB2312);
    }
}
