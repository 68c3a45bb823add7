// SPDX-License-Identifier: Apache-2.0
// The library's four exports answering at once, without a reader: a 253-byte
// response with 90 00, a 4-byte answer. The bindings' overhead benchmark
// loads it in the library's place, so that what it measures is the binding's
// own work and the crossing into C.
#include "vurovod.h"

#include <string.h>

static const unsigned char answer[] = {0x3B, 0x02, 0x14, 0x50};

VUROVOD_API int VUROVOD_CALL vuroVodPowerUp(int slot, unsigned char *atr, uint32_t *atrLen,
                                            const char *port) {
    (void)slot;
    (void)port;
    memcpy(atr, answer, sizeof answer);
    atr[sizeof answer] = 0;
    *atrLen = sizeof answer;
    return 0;
}

VUROVOD_API int VUROVOD_CALL vuroVodPowerDown(int slot, const char *port) {
    (void)slot;
    (void)port;
    return 0;
}

VUROVOD_API int VUROVOD_CALL vuroVodCommunication(int slot, int cla, int ins, int p1, int p2,
                                                  int lc, const unsigned char *data, int le,
                                                  unsigned char *resp, unsigned char *respLen,
                                                  unsigned char *status, const char *port) {
    (void)slot, (void)cla, (void)ins, (void)p1, (void)p2, (void)lc, (void)data, (void)le;
    (void)port;
    memset(resp, 0, VUROVOD_MAX_RESPONSE);
    *respLen = VUROVOD_MAX_RESPONSE;
    memset(status, 0, VUROVOD_STATUS_BLOCK_SIZE);
    status[0] = 0x90;
    return 0;
}

VUROVOD_API int VUROVOD_CALL zelkGetErrorInfo(int code, char *text) {
    text[0] = 0;
    return code;
}
