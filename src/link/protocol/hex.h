// SPDX-License-Identifier: Apache-2.0
// Hex text of the reader's frames, and the xor check byte both directions use.
#ifndef VUROVOD_LINK_HEX_H
#define VUROVOD_LINK_HEX_H

#include <cstddef>

// Writes 2n upper-case hex characters for n bytes, high nibble first; no terminator.
void hexEncode(char *dst, const unsigned char *src, size_t n);

// Converts nchars / 2 character pairs into bytes. A character that is not
// 0-9 or A-F is not refused: it contributes the low four bits of its code, and
// the block's check byte decides. dst may overlap src if it does not lie after it.
void hexDecode(unsigned char *dst, const char *src, size_t nchars);

// True when all n characters are 0-9 or A-F.
bool isHexText(const char *src, size_t n);

// Xor of n bytes, starting from seed.
unsigned char xorBytes(unsigned char seed, const unsigned char *src, size_t n);

#endif
