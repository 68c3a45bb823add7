// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>

#include "../library_state.h"
#include "vurovod.h"

namespace {

struct ErrorTextEntry {
    int code;      // 0 only in the closing row
    char text[32]; // GB2312
};

// Searched in order; the closing row (code 0) ends every search.
const ErrorTextEntry errorTextTable[] = {
#define ERROR_TEXT(code, text, meaning) {code, text},
#define ERROR_TEXTS_END(text, meaning) {0, text},
#include "error_texts.def"
#undef ERROR_TEXT
#undef ERROR_TEXTS_END
};

bool isStatusWordCode(int code) {
    return code == ERR_UNLISTED_STATUS || code > 0;
}

} // namespace

extern "C" VUROVOD_API int VUROVOD_CALL zelkGetErrorInfo(int code, char *text) {
    if (isStatusWordCode(code)) {
        lockLibraryState();
        std::memcpy(text, libraryState.statusMessage, std::strlen(libraryState.statusMessage) + 1);
        unlockLibraryState();
        return code;
    }
    const ErrorTextEntry *row = errorTextTable;
    while (row->code != 0 && row->code != code)
        ++row;
    // Room for every text: the longest, "[-103]" and its row, takes 28 bytes and the NUL, which
    // fill the host's buffer exactly. A text is never left unterminated.
    if (std::snprintf(text, VUROVOD_ERROR_TEXT_SIZE, "[%d]%s", code, row->text) < 0)
        text[0] = '\0';
    return code;
}
