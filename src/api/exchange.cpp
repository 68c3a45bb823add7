// SPDX-License-Identifier: Apache-2.0
#include "exchange.h"

#include "../library_state.h"
#include "../link/line.h"
#include "../link/sequences.h"
#include "../link/transfer.h"
#include "../status/status.h"

// Carries one command through a fixed order on the calling thread's exchangeState: open, opening
// sequence, frame, reply, closing sequence, close.
int iccExchange(unsigned char *dst, uint32_t *dstLen, unsigned char command,
                const unsigned char *data, size_t n, int retries, unsigned char *status,
                const char *port) {
    openPort(port);
    writeText(openingSequence);
    sendCommandFrame(command, data, n);
    int result = readReply(dst, dstLen, retries, status);
    // Judged only after a reply that passed, so a read failure keeps its own code.
    if (result == 0)
        result = evaluateStatusWord();
    // Sent after failures too, and before the close ends the handle.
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
