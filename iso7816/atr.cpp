// SPDX-License-Identifier: Apache-2.0
#include "atr.h"

#include <cstdio>

namespace iso7816 {

namespace {

const unsigned char directConvention = 0x3B;
const unsigned char inverseConvention = 0x3F;

// Interface bytes TAi, TBi, TCi, TDi: the bits of Y (the high nibble of T0 or
// of TDi-1) that say which are present.
const unsigned char tdPresent = 0x80;

int bitsSet(unsigned nibble) {
    int count = 0;
    for (; nibble != 0; nibble >>= 1)
        count += static_cast<int>(nibble & 1);
    return count;
}

// The number of bytes the answer announces: TS, T0, the interface bytes, the
// historical bytes and TCK when a protocol other than T=0 is offered. Stops
// counting where the answer ends, since a TDi beyond it cannot be read.
size_t announcedLength(const unsigned char *atr, size_t length) {
    const size_t historical = atr[1] & 0x0F;
    unsigned y = atr[1] >> 4;
    size_t at = 2;
    bool checkByte = false;
    for (;;) {
        const size_t interfaceBytes = static_cast<size_t>(bitsSet(y));
        if ((y & (tdPresent >> 4)) == 0) {
            at += interfaceBytes;
            break;
        }
        // TDi is the last of this group's bytes present.
        const size_t td = at + interfaceBytes - 1;
        at += interfaceBytes;
        if (td >= length)
            return at + historical; // the rest cannot be known: more than there is
        const unsigned char tdByte = atr[td];
        if ((tdByte & 0x0F) != 0)
            checkByte = true;
        y = tdByte >> 4;
    }
    return at + historical + (checkByte ? 1 : 0);
}

} // namespace

AtrProblem atrProblem(const unsigned char *atr, size_t length) {
    if (length < 2)
        return AtrProblem::TooShort;
    if (atr[0] != directConvention && atr[0] != inverseConvention)
        return AtrProblem::NotTs;
    if (announcedLength(atr, length) > length)
        return AtrProblem::BytesMissing;
    return AtrProblem::None;
}

const char *atrProblemName(AtrProblem problem) {
    switch (problem) {
    case AtrProblem::None:
        return "ok";
    case AtrProblem::TooShort:
        return "too-short";
    case AtrProblem::NotTs:
        return "not-ts";
    case AtrProblem::BytesMissing:
        return "bytes-missing";
    }
    return "ok";
}

void describeAtrProblem(const unsigned char *atr, size_t length, char *text, size_t size) {
    switch (atrProblem(atr, length)) {
    case AtrProblem::None:
        std::snprintf(text, size, "an answer to reset");
        return;
    case AtrProblem::TooShort:
        std::snprintf(text, size, "%zu byte%s, fewer than TS and T0", length,
                      length == 1 ? "" : "s");
        return;
    case AtrProblem::NotTs:
        std::snprintf(text, size, "TS is %02X, not 3B or 3F", atr[0]);
        return;
    case AtrProblem::BytesMissing:
        std::snprintf(text, size, "T0 and its interface bytes announce %zu bytes, there are %zu",
                      announcedLength(atr, length), length);
        return;
    }
}

} // namespace iso7816
