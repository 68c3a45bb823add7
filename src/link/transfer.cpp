#include "transfer.h"

#include <cstring>

#include "../library_state.h"
#include "frame.h"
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

int sendCommandFrame(unsigned char command, const unsigned char *data, size_t n) {
    char frame[commandFrameSize];
    const size_t length = buildCommandFrame(frame, command, data, n);
    traceCommandFrame(frame, length, command, data, n);
    return writeText(frame);
}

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
