// SPDX-License-Identifier: Apache-2.0
#include "transfer.h"

#include <cstring>

#include "../../library_state.h"
#include "frame.h"
#include "hex.h"
#include "link/serial/line.h"
#include "settle.h"
#include "link/trace/trace.h"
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

// The reply's bytes in turn, each as readWithRetries gets it. Bytes the
// serial layer already holds are looked at where they lie, the whole burst
// at once, and taken once the frame has gone through them; the rest of the
// burst stays for whatever reads the line next.
struct Incoming {
    const unsigned char *kept;
    size_t count;
    size_t used;
};

int nextByte(Incoming *in, unsigned char *byte, int retries) {
    if (in->used == in->count) {
        takeBytes(in->used);
        in->used = 0;
        in->count = keptBytes(&in->kept);
        if (in->count == 0)
            return readWithRetries(byte, retries);
    }
    *byte = in->kept[in->used++];
    return 0;
}

// Takes what the frame went through, then tells the serial layer that count
// more bytes are due.
void expectRest(Incoming *in, size_t count) {
    takeBytes(in->used);
    in->kept += in->used;
    in->count -= in->used;
    in->used = 0;
    expectBytes(count);
}

// Takes what the frame went through, and expects nothing more; the result
// passes through.
int doneWith(Incoming *in, int result) {
    expectRest(in, 0);
    in->count = 0;
    return result;
}

// STX and the two characters of the length byte.
const int lengthEnd = 3;

// What is due of a reply once its STX is in: the shortest frame a reader
// sends, a status word alone (LEN 2), as hex text, and ETX.
const size_t shortestRest = 2 * 4 + 1;

// What is still due of a frame whose length byte is in: the status word, the
// data and the check byte as hex text, and ETX. A length byte that is not hex
// says what hexDecode makes of it; the frame's ETX ends the reply all the same.
size_t restAfterLength(const char *buffer) {
    unsigned char length = 0;
    hexDecode(&length, buffer + 1, 2);
    return 2 * (length + 1u) + 1;
}

int gatherFrame(Incoming *in, char *buffer, int retries) {
    // Bytes that are not part of the frame being gathered: noise before STX and
    // frames dropped by a fresh STX. A line that never stops sending (a modem
    // or a GPS receiver on the wrong port) ends the reply once they pass a
    // whole receive buffer's worth; a reader never comes near that.
    size_t dropped = 0;
    unsigned char byte = 0;
    // The reader may send noise before STX: skip it.
    do {
        if (nextByte(in, &byte, retries) != 0)
            return ERR_RECEIVE_TIMEOUT;
        buffer[0] = static_cast<char>(byte);
        if (abandonsReply(byte))
            return ERR_ABORTED;
        if (byte != STX && ++dropped > receiveBufferSize)
            return ERR_FORMAT;
    } while (byte != STX);

    expectRest(in, shortestRest);
    int position = 1;
    for (;;) {
        if (nextByte(in, &byte, retries) != 0)
            return ERR_RECEIVE_TIMEOUT;
        buffer[position++] = static_cast<char>(byte);
        if (byte == STX) {
            // A fresh STX drops what was gathered so far.
            dropped += static_cast<size_t>(position - 1);
            if (dropped > receiveBufferSize)
                return ERR_FORMAT;
            expectRest(in, shortestRest); // not what the frame dropped said
            position = 1;
        } else if (abandonsReply(byte)) {
            return ERR_ABORTED;
        } else if (byte == ETX) {
            buffer[position] = '\0';
            return position;
        } else if (position == lengthEnd) {
            // The length byte is in: the line can bring the rest together.
            expectRest(in, restAfterLength(buffer));
        } else if (position == static_cast<int>(receiveBufferSize) - 1) {
            // Full without an ETX: no room is left for the terminating NUL.
            return ERR_FORMAT;
        }
    }
}

} // namespace

int sendCommandFrame(unsigned char command, const unsigned char *data, size_t n) {
    char frame[commandFrameSize];
    const size_t length = buildCommandFrame(frame, command, data, n);
    exchangeState.pinCommand = isPinCommand(command, data, n);
    traceCommandFrame(frame, length, command, data, n);
    return writeText(frame);
}

int collectFrame(char *buffer, int retries) {
    Incoming in = {nullptr, 0, 0};
    return doneWith(&in, gatherFrame(&in, buffer, retries));
}

int readReply(unsigned char *dst, uint32_t *dstLen, int retries, unsigned char *status) {
    char buffer[receiveBufferSize];
    const int count = collectFrame(buffer, retries);
    if (count < 0)
        return count;
    traceReplyFrame(buffer, count, exchangeState.pinCommand);
    int result = decodeReply(buffer, count);
    // After a failed exchange the reader may have answered an earlier command
    // late: a reply followed by more of the line's bytes may not be this one's.
    if (result == 0 && exchangeState.confirmQuiet)
        result = confirmQuiet();
    if (result != 0)
        return result;
    traceWrite("rec over\n");

    const unsigned char *block = reinterpret_cast<const unsigned char *>(buffer);
    const uint32_t dataLength = block[0] - 2u;
    exchangeState.lastStatusWord[0] = block[1];
    exchangeState.lastStatusWord[1] = block[2];
    status[0] = block[1];
    status[1] = block[2];
    *dstLen = dataLength;
    if (dataLength != 0)
        std::memcpy(dst, block + 3, dataLength);
    dst[dataLength] = '\0';
    traceWrite("readersw= %x sw1=%x sw2=%x \n", 0, block[1], block[2]);
    return 0;
}
