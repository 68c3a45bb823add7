// SPDX-License-Identifier: Apache-2.0
#include "hex.h"

namespace {

const char hexDigits[] = "0123456789ABCDEF";

// Value of an upper-case hex digit, or -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void hexEncode(char *dst, const unsigned char *src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[2 * i] = hexDigits[src[i] >> 4];
        dst[2 * i + 1] = hexDigits[src[i] & 0x0F];
    }
}

void hexDecode(unsigned char *dst, const char *src, size_t nchars) {
    for (size_t i = 0; i < nchars / 2; ++i) {
        const char c1 = src[2 * i];
        const char c2 = src[2 * i + 1];
        const int high = hexValue(c1);
        const int low = hexValue(c2);
        const unsigned highNibble =
            high >= 0 ? static_cast<unsigned>(high) : static_cast<unsigned char>(c1) & 0x0Fu;
        if (low >= 0) {
            dst[i] = static_cast<unsigned char>((highNibble << 4) | static_cast<unsigned>(low));
        } else {
            // A bad second character drops the first one's value: only the
            // low bits of its code survive (a valid A then a bad one gives 10).
            dst[i] = static_cast<unsigned char>((static_cast<unsigned char>(c1) & 0x0Fu) << 4);
        }
    }
}

bool isHexText(const char *src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (hexValue(src[i]) < 0)
            return false;
    }
    return true;
}

unsigned char xorBytes(unsigned char seed, const unsigned char *src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        seed ^= src[i];
    return seed;
}
