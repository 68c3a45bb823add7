// SPDX-License-Identifier: Apache-2.0
// The reader's status-word table for hosts built on the library (the PC/SC
// driver): each row's status word, code and English meaning, from
// status_words.def, to look up at compile time.
#ifndef VUROVOD_STATUS_STATUS_ROWS_H
#define VUROVOD_STATUS_STATUS_ROWS_H

namespace status_rows {

struct StatusWordRow {
    unsigned char sw1;
    unsigned char sw2;
    unsigned char code; // the result code the library gives for the word
    const char *meaning;
};

// clang-format off
constexpr StatusWordRow rows[] = {
#define STATUS_WORD(sw1, sw2, code, text, meaning) {sw1, sw2, code, meaning},
#define STATUS_WORDS_END(text, meaning)
#include "status_words.def"
#undef STATUS_WORD
#undef STATUS_WORDS_END
};
// clang-format on

constexpr bool sameText(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The index of the first row with this meaning, or -1.
constexpr int rowMeaning(const char *meaning) {
    for (int i = 0; i < static_cast<int>(sizeof rows / sizeof rows[0]); ++i) {
        if (sameText(rows[i].meaning, meaning))
            return i;
    }
    return -1;
}

// Whether the table's row for the status word has this meaning (the first
// row of a status word is the one the library finds).
constexpr bool means(unsigned char sw1, unsigned char sw2, const char *meaning) {
    for (const StatusWordRow &row : rows) {
        if (row.sw1 == sw1 && row.sw2 == sw2)
            return sameText(row.meaning, meaning);
    }
    return false;
}

} // namespace status_rows

#endif
