// SPDX-License-Identifier: Apache-2.0
#include "frame.h"

#include "hex.h"
#include "vurovod.h"

size_t buildCommandFrame(char *buffer, unsigned char command, const unsigned char *data, size_t n) {
    // The length byte counts the command byte and the data; past 254 data
    // bytes it wraps, and the check byte uses the wrapped value.
    const unsigned char header[2] = {static_cast<unsigned char>((n + 1) & 0xFF), command};
    const unsigned char check = xorBytes(xorBytes(0, header, 2), data, n);
    buffer[0] = static_cast<char>(STX);
    hexEncode(buffer + 1, header, 2);
    hexEncode(buffer + 5, data, n);
    hexEncode(buffer + 5 + 2 * n, &check, 1);
    buffer[7 + 2 * n] = static_cast<char>(ETX);
    buffer[8 + 2 * n] = '\0';
    return 2 * n + 8;
}

int decodeReply(char *buffer, int count) {
    const size_t textLength = static_cast<size_t>(count) - 2;
    const size_t blockLength = textLength / 2; // an odd last character is ignored
    unsigned char *block = reinterpret_cast<unsigned char *>(buffer);
    // Remember whether the text is all hex digits before it is overwritten.
    const bool hexOnly = isHexText(buffer + 1, 2 * blockLength);
    hexDecode(block, buffer + 1, textLength);
    if (xorBytes(0, block, blockLength) != 0)
        return ERR_CHECKSUM;
    if (static_cast<int>(block[0]) != static_cast<int>(blockLength) - 2)
        return ERR_FORMAT;
    // LEN 0 or 1 holds no whole status word.
    if (block[0] < 2)
        return ERR_FORMAT;
    // Bad characters can cancel out in the xor; such a reply is not data.
    if (!hexOnly)
        return ERR_FORMAT;
    return 0;
}
