// SPDX-License-Identifier: Apache-2.0
// A host that makes one call on a port that is not there: the call writes its
// send entry to the trace all the same. Linked with the library's parts, so
// that it runs on its own as a setuid program would.
#include "vurovod.h"

int main() {
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t atrLen = 0;
    return vuroVodPowerUp(0, atr, &atrLen, "/nonexistent/vurovod-port") == ERR_RECEIVE_TIMEOUT ? 0
                                                                                               : 1;
}
