// SPDX-License-Identifier: Apache-2.0
#include "hex_text.h"

#include <cstdio>

#include "terminal_text.h"

namespace {

const size_t dumpWidth = 16;

} // namespace

std::string formatHex(const unsigned char *bytes, size_t n) {
    std::string text;
    // Two digits and the terminating zero fit, as an unsigned char gives at most FF.
    char pair[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i != 0)
            text += ' ';
        text += pair;
    }
    return text;
}

std::string packedHex(const unsigned char *bytes, size_t n) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string asciiText(const unsigned char *bytes, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += printableAscii(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    return text;
}

std::string formatHexDump(const unsigned char *bytes, size_t n) {
    std::string dump;
    for (size_t line = 0; line < n; line += dumpWidth) {
        // The last line may be short: 20 bytes give a line of 16 at 0000 and one of 4 at 0010. No
        // bytes give an empty dump.
        const size_t count = n - line < dumpWidth ? n - line : dumpWidth;
        char offset[32];
        std::snprintf(offset, sizeof offset, "%04zX  ", line);
        std::string hex = formatHex(bytes + line, count);
        // A full line is 16 pairs and 15 spaces, 47 characters. Three bytes take only 8 and are
        // padded to 47, so that the bars stand in one column.
        hex.resize(3 * dumpWidth - 1, ' ');
        dump += offset + hex + "  |" + asciiText(bytes + line, count) + "|\n";
    }
    return dump;
}
