// SPDX-License-Identifier: Apache-2.0
#include "apdu.h"

#include <cstring>

#include "vurovod.h"

namespace pcsc {

namespace {

const size_t headerLength = 4;        // CLA INS P1 P2
const size_t lengthAt = headerLength; // P3: Lc or Le

} // namespace

ApduCheck splitApdu(const unsigned char *apdu, size_t length, ShortApdu *out) {
    if (length < headerLength)
        return ApduCheck::Malformed;
    ShortApdu split{apdu[0], apdu[1], apdu[2], apdu[3], 0, nullptr, 0};
    if (length == headerLength + 1) {
        split.le = apdu[lengthAt];
    } else if (length > headerLength + 1) {
        // A zero P3 with more bytes after it opens an extended length.
        const size_t lc = apdu[lengthAt];
        if (lc == 0)
            return ApduCheck::Extended;
        if (length != headerLength + 1 + lc && length != headerLength + 2 + lc)
            return ApduCheck::Malformed;
        if (lc > VUROVOD_MAX_COMMAND_DATA)
            return ApduCheck::TooLong;
        split.lc = static_cast<unsigned char>(lc);
        split.data = apdu + lengthAt + 1;
        if (length == headerLength + 2 + lc)
            split.le = apdu[length - 1];
    }
    *out = split;
    return ApduCheck::Ok;
}

Reply replyOf(int result) {
    return VUROVOD_HAS_REPLY(result) ? Reply::Delivered : Reply::Failed;
}

bool buildResponse(const unsigned char *data, size_t length, const unsigned char *sw,
                   unsigned char *out, size_t capacity, size_t *written) {
    if (length > VUROVOD_MAX_RESPONSE || capacity < length + 2)
        return false;
    if (length > 0)
        std::memcpy(out, data, length);
    out[length] = sw[0];
    out[length + 1] = sw[1];
    *written = length + 2;
    return true;
}

namespace {

// Interface bytes an indicator nibble (T0's or a TDi's high half) announces.
size_t announced(unsigned indicator) {
    size_t count = 0;
    for (unsigned bit = 1; bit <= 8; bit <<= 1)
        count += (indicator & bit) != 0 ? 1 : 0;
    return count;
}

const unsigned char directConvention = 0x3B;
const unsigned char inverseConvention = 0x3F;
const unsigned tdPresent = 0x8;

} // namespace

bool isAnswerToReset(const unsigned char *answer, size_t length) {
    if (length < 2 || (answer[0] != directConvention && answer[0] != inverseConvention))
        return false;
    size_t needed = 2 + (answer[1] & 0x0F); // TS, T0 and the historical bytes
    size_t indicatorAt = 1;                 // T0, then each TDi
    unsigned indicator = answer[1] >> 4;
    for (;;) {
        needed += announced(indicator);
        if ((indicator & tdPresent) == 0)
            break;
        // TDi follows TAi, TBi and TCi, those present.
        const size_t next = indicatorAt + announced(indicator & 0x7) + 1;
        if (next >= length)
            return false;
        indicatorAt = next;
        indicator = answer[next] >> 4;
    }
    return length >= needed;
}

bool saysNoCard(unsigned char sw1, unsigned char sw2) {
    return (sw1 == 0x60 && sw2 == 0x00) || (sw1 == 0x01 && sw2 == 0x00);
}

bool saysNotPowered(unsigned char sw1, unsigned char sw2) {
    return sw1 == 0x60 && sw2 == 0x06;
}

} // namespace pcsc
