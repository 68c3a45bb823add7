// SPDX-License-Identifier: Apache-2.0
// One command to the reader and its reply, owning the serial line throughout.
#ifndef VUROVOD_API_EXCHANGE_H
#define VUROVOD_API_EXCHANGE_H

#include <cstddef>
#include <cstdint>

#include "vurovod.h"

// Read attempts per reply byte, each of up to VUROVOD_ATTEMPT_MS.
const int replyAttempts = VUROVOD_REPLY_ATTEMPTS;

// Opens port, sends command with its n data bytes, reads and judges the reply
// and closes the port. dst (254 bytes), dstLen and status (2 bytes) are
// written exactly when the reply passed its checks: for 0, a positive code and
// ERR_UNLISTED_STATUS.
int iccExchange(unsigned char *dst, uint32_t *dstLen, unsigned char command,
                const unsigned char *data, size_t n, int retries, unsigned char *status,
                const char *port);

#endif
