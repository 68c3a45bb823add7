// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

/**
 * A call to the reader failed. code is the library's result code; statusWord
 * the status word behind a status-word code (SW1 << 8 | SW2, -1 for the
 * library's own codes); text the library's own text for it (GB2312 from
 * zelkGetErrorInfo, decoded); meaning its English meaning; diagnosis, where
 * not null, what was seen to be wrong.
 */
public class VurovodException extends Exception {
    private static final long serialVersionUID = 1L;

    private final int code;
    private final int statusWord;
    private final String text;
    private final String meaning;
    private final String diagnosis;

    public VurovodException(int code, int statusWord, String text, String meaning, String diagnosis) {
        super(diagnosis != null ? String.format("%s (result %d, %s)", diagnosis, code, text)
                                : String.format("result %d: %s (%s)", code, meaning, text));
        this.code = code;
        this.statusWord = statusWord;
        this.text = text;
        this.meaning = meaning;
        this.diagnosis = diagnosis;
    }

    /** The exception for a result code, with the library's text and its meaning. */
    public static VurovodException fromCode(int code, String diagnosis) {
        String text = Texts.errorText(code);
        int statusWord = code > 0 || code == ResultCodes.ERR_UNLISTED_STATUS ? Texts.statusWordIn(text) : -1;
        return new VurovodException(code, statusWord, text, Texts.resultMeaning(code, text), diagnosis);
    }

    public int code() {
        return code;
    }

    public int statusWord() {
        return statusWord;
    }

    public String text() {
        return text;
    }

    public String meaning() {
        return meaning;
    }

    public String diagnosis() {
        return diagnosis;
    }
}
