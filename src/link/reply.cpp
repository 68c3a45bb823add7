#include <cstring>

#include "../library_state.h"
#include "frame.h"
#include "hex.h"
#include "line.h"
#include "trace.h"
#include "vurovod.h"

namespace {

// One byte, with up to retries attempts; the count begins again for every byte.
int readWithRetries(unsigned char *out, int retries) {
    for (int attempt = 0; attempt < retries; ++attempt) {
        if (readByte(out) == 0)
            return 0;
    }
    return ERR_RECEIVE_TIMEOUT;
}

bool abandonsReply(unsigned char byte) {
    return byte == EOT || byte == NUL;
}

} // namespace

int collectFrame(char *buffer, int retries) {
    unsigned char byte = 0;
    // The reader may send noise before STX: skip it.
    do {
        if (readWithRetries(&byte, retries) != 0)
            return ERR_RECEIVE_TIMEOUT;
        buffer[0] = static_cast<char>(byte);
        if (abandonsReply(byte))
            return ERR_ABORTED;
    } while (byte != STX);

    int position = 1;
    for (;;) {
        if (readWithRetries(&byte, retries) != 0)
            return ERR_RECEIVE_TIMEOUT;
        buffer[position++] = static_cast<char>(byte);
        if (byte == STX) {
            position = 1; // a fresh STX drops what was gathered so far
        } else if (abandonsReply(byte)) {
            return ERR_ABORTED;
        } else if (byte == ETX) {
            buffer[position] = '\0';
            return position;
        } else if (position == static_cast<int>(receiveBufferSize) - 1) {
            // Full without an ETX: no room is left for the terminating NUL.
            return ERR_FORMAT;
        }
    }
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

int readReply(unsigned char *dst, uint32_t *dstLen, int retries, unsigned char *status) {
    char buffer[receiveBufferSize];
    const int count = collectFrame(buffer, retries);
    if (count < 0)
        return count;
    traceWrite("%s \n Receive data len = %d \n", buffer, count);
    const int result = decodeReply(buffer, count);
    if (result != 0)
        return result;
    traceWrite("rec over\n");

    const unsigned char *block = reinterpret_cast<const unsigned char *>(buffer);
    const uint32_t dataLength = block[0] - 2u;
    libraryState.lastStatusWord[0] = block[1];
    libraryState.lastStatusWord[1] = block[2];
    status[0] = block[1];
    status[1] = block[2];
    *dstLen = dataLength;
    if (dataLength != 0)
        std::memcpy(dst, block + 3, dataLength);
    dst[dataLength] = '\0';
    traceWrite("readersw= %x sw1=%x sw2=%x \n", 0, block[1], block[2]);
    return 0;
}
