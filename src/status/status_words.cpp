// SPDX-License-Identifier: Apache-2.0
#include "status.h"

#include <cstdio>

#include "../library_state.h"
#include "vurovod.h"

namespace {

struct StatusWordEntry {
    unsigned char code; // result code; 0 only in the closing row
    unsigned char sw1;  // 0x00 only in the closing row
    unsigned char sw2;
    char text[32]; // GB2312
};

// Searched in order; the closing row (sw1 0x00) ends every search.
const StatusWordEntry statusWordTable[] = {
#define STATUS_WORD(sw1, sw2, code, text, meaning) {code, sw1, sw2, text},
#define STATUS_WORDS_END(text, meaning) {0, 0x00, 0x00, text},
#include "status_words.def"
#undef STATUS_WORD
#undef STATUS_WORDS_END
};

} // namespace

int evaluateStatusWord() {
    const unsigned char sw1 = exchangeState.lastStatusWord[0];
    const unsigned char sw2 = exchangeState.lastStatusWord[1];
    if (sw1 == 0x90 && sw2 == 0x00)
        return 0;
    const StatusWordEntry *row = statusWordTable;
    while (row->sw1 != 0x00 && !(row->sw1 == sw1 && row->sw2 == sw2))
        ++row;
    lockLibraryState();
    std::snprintf(libraryState.statusMessage, sizeof libraryState.statusMessage, "[%02X%02X]%s",
                  sw1, sw2, row->text);
    unlockLibraryState();
    return row->code == 0 ? ERR_UNLISTED_STATUS : row->code;
}
