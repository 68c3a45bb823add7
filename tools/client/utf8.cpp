// SPDX-License-Identifier: Apache-2.0
#include "utf8.h"

// The lead byte fixes the length, each continuation byte adds six bits, and a last range check
// refuses what those bit patterns still let through. A plain ASCII byte also gives 0, and point
// may have changed even then.
size_t utf8Sequence(const std::string &text, size_t at, unsigned long &point) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (next & 0x3F);
    }
    // Indexed by length: E0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

bool isC1Control(unsigned long point) {
    return point >= 0x80 && point < 0xA0;
}
