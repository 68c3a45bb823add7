// SPDX-License-Identifier: Apache-2.0
#include "reply_frames.h"

namespace kit {

std::string hexText(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string checkedText(Bytes block) {
    unsigned char check = 0;
    for (unsigned char byte : block)
        check ^= byte;
    block.push_back(check);
    return hexText(block);
}

// The length byte counts the two status bytes, so at most 253 data bytes fit. For 6A 82 without
// data the block is 02 6A 82, its xor is EA, and "026A82EA" goes between STX and ETX.
std::string replyFrame(unsigned char sw1, unsigned char sw2, const Bytes &data) {
    Bytes block{static_cast<unsigned char>(data.size() + 2), sw1, sw2};
    block.insert(block.end(), data.begin(), data.end());
    return framed(checkedText(block));
}

std::string framed(const std::string &text) {
    return "\x02" + text + "\x03";
}

} // namespace kit
