// SPDX-License-Identifier: Apache-2.0
// GB2312 to UTF-8 through iconv.
#include "text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

void prepareOutput() {}

std::string utf8FromGb2312(const char *text) {
    iconv_t converter = iconv_open("UTF-8", "GB2312");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return text;
    size_t inLeft = std::strlen(text);
    // A GB2312 character takes two bytes and at most three in UTF-8.
    std::string out(2 * inLeft + 1, '\0');
    char *in = const_cast<char *>(text);
    char *outAt = &out[0];
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // Not GB2312: one byte becomes '?' and the rest goes on.
        ++in;
        --inLeft;
        *outAt++ = '?';
        --outLeft;
    }
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}
