// SPDX-License-Identifier: Apache-2.0
#include "meanings.h"

#include <cstdio>

#include "vurovod.h"

namespace {

// One row: SW1, SW2 with the bits of SW2 that must match (0xFF: all, 0x00:
// any), the result code the library gives for it (0: none, the word is not in
// the reader's table) and the meaning. A %u in the meaning stands for the
// bits of SW2 the mask leaves open. Searched in order: the reader's rows,
// then the ISO/IEC 7816-4 rows, exact words before ranges.
struct StatusWordMeaning {
    unsigned char sw1;
    unsigned char sw2;
    unsigned char sw2Mask;
    int code;
    const char *meaning;
    const char *text = nullptr; // the library's GB2312 text, for the reader's rows
};

// clang-format off
const StatusWordMeaning statusWordMeanings[] = {
    {0x90, 0x00, 0xFF, 0, "success", nullptr},
    // The reader's table.
#define STATUS_WORD(sw1, sw2, code, text, meaning) {sw1, sw2, 0xFF, code, meaning, text},
#define STATUS_WORDS_END(text, meaning)
#include "status/status_words.def"
#undef STATUS_WORD
#undef STATUS_WORDS_END
    // ISO/IEC 7816-4, for what the reader's table does not list.
    {0x61, 0x00, 0x00, 0, "%u more response bytes are waiting; GET RESPONSE fetches them"},
    {0x62, 0x85, 0xFF, 0, "selected file in termination state"},
    {0x62, 0x86, 0xFF, 0, "no input data available from a sensor on the card"},
    {0x63, 0x81, 0xFF, 0, "file filled up by the last write"},
    {0x63, 0xC0, 0xF0, 0, "verification failed, %u tries left"},
    {0x64, 0x01, 0xFF, 0, "immediate response required by the card"},
    {0x65, 0x00, 0xFF, 0, "no information given, non-volatile memory changed"},
    {0x66, 0x00, 0x00, 0, "security-related issue"},
    {0x68, 0x81, 0xFF, 0, "logical channel not supported"},
    {0x68, 0x83, 0xFF, 0, "last command of the chain expected"},
    {0x68, 0x84, 0xFF, 0, "command chaining not supported"},
    {0x68, 0x00, 0xFF, 0, "functions in CLA not supported"},
    {0x69, 0x89, 0xFF, 0, "command not allowed: secure messaging (no further information)"},
    {0x6A, 0x85, 0xFF, 0, "Nc inconsistent with the TLV structure"},
    {0x6A, 0x87, 0xFF, 0, "Nc inconsistent with P1 P2"},
    {0x6A, 0x89, 0xFF, 0, "file already exists"},
    {0x6A, 0x8A, 0xFF, 0, "DF name already exists"},
    {0x6A, 0x00, 0xFF, 0, "wrong parameters P1 P2 (no further information)"},
    {0x6C, 0x00, 0x00, 0, "wrong Le field; %u bytes are available: send the command again with that Le"},
    {0x6D, 0x00, 0xFF, 0, "instruction code not supported or invalid"},
    {0x62, 0x00, 0x00, 0, "warning, non-volatile memory unchanged"},
    {0x63, 0x00, 0x00, 0, "warning, non-volatile memory changed"},
    {0x64, 0x00, 0x00, 0, "execution error, non-volatile memory unchanged"},
    {0x65, 0x00, 0x00, 0, "execution error, non-volatile memory changed"},
    {0x67, 0x00, 0x00, 0, "wrong length"},
    {0x68, 0x00, 0x00, 0, "functions in CLA not supported"},
    {0x69, 0x00, 0x00, 0, "command not allowed"},
    {0x6A, 0x00, 0x00, 0, "wrong parameters P1 P2"},
};
// clang-format on

// The result codes of the library's error-text table.
struct ResultMeaning {
    int code;
    const char *meaning;
};

const ResultMeaning resultMeanings[] = {
    {0, "success"},
#define ERROR_TEXT(code, text, meaning) {code, meaning},
#define ERROR_TEXTS_END(text, meaning)
#include "status/error_texts.def"
#undef ERROR_TEXT
#undef ERROR_TEXTS_END
};

// What the library's tables say of a status word or a code they do not list:
// the meanings of their closing rows.
#define STATUS_WORD(sw1, sw2, code, text, meaning)
#define STATUS_WORDS_END(text, meaning)                                                            \
    const char unlistedStatusWordMeaning[] = meaning;                                              \
    const char unlistedStatusWordText[] = text;
#include "status/status_words.def"
#undef STATUS_WORD
#undef STATUS_WORDS_END
#define ERROR_TEXT(code, text, meaning)
#define ERROR_TEXTS_END(text, meaning) const char unlistedCodeMeaning[] = meaning;
#include "status/error_texts.def"
#undef ERROR_TEXT
#undef ERROR_TEXTS_END

// How a code that stands for a status word is to be read.
std::string comesWithItsStatusWord(const char *which) {
    return std::string("; ") + which +
           " code comes with the status word that produced it, shown as SW XXXX before the code";
}

std::string statusWordText(const StatusWordMeaning &row) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X", row.sw1, row.sw2);
    return text;
}

} // namespace

std::string statusWordMeaning(unsigned char sw1, unsigned char sw2) {
    for (const StatusWordMeaning &row : statusWordMeanings) {
        if (row.sw1 != sw1 || (sw2 & row.sw2Mask) != row.sw2)
            continue;
        char text[128];
        std::snprintf(text, sizeof text, row.meaning, static_cast<unsigned>(sw2 & ~row.sw2Mask));
        return text;
    }
    return unlistedStatusWordMeaning;
}

// The reader's table's row for the status word, or nullptr.
const StatusWordMeaning *readerRow(unsigned char sw1, unsigned char sw2) {
    for (const StatusWordMeaning &row : statusWordMeanings) {
        if (row.code != 0 && row.sw1 == sw1 && row.sw2 == sw2)
            return &row;
    }
    return nullptr;
}

std::string statusWordLibraryText(unsigned char sw1, unsigned char sw2) {
    const StatusWordMeaning *row = readerRow(sw1, sw2);
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "[%02X%02X]", sw1, sw2);
    return prefix + std::string(row != nullptr ? row->text : unlistedStatusWordText);
}

int statusWordResult(unsigned char sw1, unsigned char sw2) {
    if (sw1 == 0x90 && sw2 == 0x00)
        return 0;
    const StatusWordMeaning *row = readerRow(sw1, sw2);
    return row != nullptr ? row->code : ERR_UNLISTED_STATUS;
}

std::string resultMeaning(int code) {
    if (code == ERR_UNLISTED_STATUS)
        return unlistedStatusWordMeaning +
               std::string("; a status word the reader's table does not list") +
               comesWithItsStatusWord("this");
    if (code <= 0) {
        for (const ResultMeaning &row : resultMeanings) {
            if (row.code == code)
                return row.meaning;
        }
        return unlistedCodeMeaning;
    }
    std::string words;
    std::string meaning;
    size_t rows = 0;
    for (const StatusWordMeaning &row : statusWordMeanings) {
        if (row.code != code)
            continue;
        words += (rows == 0 ? "" : " or ") + statusWordText(row);
        if (rows == 0)
            meaning = row.meaning;
        else if (meaning != row.meaning)
            meaning.clear();
        ++rows;
    }
    const std::string positive = comesWithItsStatusWord("a positive");
    if (rows == 0)
        return unlistedCodeMeaning +
               std::string("; no status word of the reader's table gives this code") + positive;
    if (!meaning.empty())
        return meaning + " (SW " + words + ")" + positive;
    return "a listed status word other than success (" + std::to_string(rows) + " give this code)" +
           positive;
}
