// SPDX-License-Identifier: Apache-2.0
#include "apdu.h"

#include <cstring>

#include "status/status_rows.h"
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

constexpr int noCardRow = status_rows::rowMeaning(noCardMeaning);
constexpr int notPoweredRow = status_rows::rowMeaning(notPoweredMeaning);
static_assert(noCardRow >= 0 && notPoweredRow >= 0,
              "the reader's table lists its no-card and not-powered words");

} // namespace

const unsigned char readerSw1 = status_rows::rows[notPoweredRow].sw1;
const int noCardResult = status_rows::rows[noCardRow].code;

bool saysNoCard(unsigned char sw1, unsigned char sw2) {
    return status_rows::means(sw1, sw2, noCardMeaning);
}

bool saysNotPowered(unsigned char sw1, unsigned char sw2) {
    return status_rows::means(sw1, sw2, notPoweredMeaning);
}

} // namespace pcsc
