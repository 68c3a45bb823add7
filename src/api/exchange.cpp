// SPDX-License-Identifier: Apache-2.0
#include "exchange.h"

#include "../library_state.h"
#include "../link/serial/line.h"
#include "../link/protocol/sequences.h"
#include "../link/protocol/settle.h"
#include "../link/protocol/transfer.h"
#include "../status/status.h"
#include "vurovod.h"

namespace {

int exchangeOnce(unsigned char *dst, uint32_t *dstLen, unsigned char command,
                 const unsigned char *data, size_t n, int retries, unsigned char *status,
                 const char *port) {
    openPort(port);
    // A port that did not open carries nothing: there is no line to settle.
    const bool opened = exchangeState.port != INVALID_HANDLE_VALUE;
    const bool unsettled = opened && portUnsettled(port);
    // The last exchange on this port failed: the reader may still be sending
    // its answer. Nothing is written until the line has fallen silent.
    if (unsettled && settleLine() != 0) {
        CloseHandle(exchangeState.port);
        return ERR_FORMAT;
    }
    writeText(openingSequence);
    sendCommandFrame(command, data, n);
    exchangeState.confirmQuiet = unsettled;
    int result = readReply(dst, dstLen, retries, status);
    if (result != 0 && opened) {
        // Whatever the reader still sends of this reply, or of a late one, is
        // let through now, so that no later command takes it for its own.
        settleLine();
        markPortUnsettled(port, true);
    } else if (unsettled) {
        markPortUnsettled(port, false);
    }
    if (result == 0)
        result = evaluateStatusWord();
    writeText(closingSequence);
    if (result != 0) {
        CloseHandle(exchangeState.port);
        return result;
    }
    // On success a close that fails is tried once more.
    if (CloseHandle(exchangeState.port) == FALSE)
        CloseHandle(exchangeState.port);
    return 0;
}

} // namespace

int iccExchange(unsigned char *dst, uint32_t *dstLen, unsigned char command,
                const unsigned char *data, size_t n, int retries, unsigned char *status,
                const char *port) {
    const int cancellation = holdCancellation();
    const int result = exchangeOnce(dst, dstLen, command, data, n, retries, status, port);
    releaseCancellation(cancellation);
    return result;
}
