// SPDX-License-Identifier: Apache-2.0
#include "terminal_text.h"

#include <cstdio>

#include "utf8.h"

// Makes outside text printable and joins lists. escapedText asks printableAscii about bytes below
// 0x80 and utf8Sequence about the others; a length of 0 means the byte is escaped.
bool printableAscii(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

std::string escapedText(const std::string &text) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        unsigned long point = byte;
        size_t sequence =
            byte >= 0x80 ? utf8Sequence(text, at, point) : (printableAscii(byte) ? 1u : 0u);
        // C1 controls can be well-formed UTF-8: C2 9B is U+009B, and comes out as \xC2\x9B, one
        // byte per pass.
        if (isC1Control(point))
            sequence = 0;
        if (sequence == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
            ++at;
            continue;
        }
        shown.append(text, at, sequence);
        at += sequence;
    }
    return shown;
}

std::string commaList(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}
