// SPDX-License-Identifier: Apache-2.0
// The card functions a host calls.
#include <cstring>

#include "exchange.h"
#include "../link/protocol/card_command.h"
#include "../link/protocol/frame.h"
#include "vurovod.h"

namespace {

// Keeps the low eight bits and drops the rest without an error: 0x1B0 becomes 0xB0 and -1 becomes
// 0xFF.
unsigned char lowByte(int value) {
    return static_cast<unsigned char>(value & 0xFF);
}

// Seven single bytes and at most 255 data bytes are written into it, 262 in all.
const size_t commandBufferSize = 300;
const size_t replyBufferSize = 300;

} // namespace

// atr needs room for the 254 bytes iccExchange may write. The second byte is adjusted only for
// result 0; a positive code returns with atr as received.
extern "C" VUROVOD_API int VUROVOD_CALL vuroVodPowerUp(int slot, unsigned char *atr,
                                                       uint32_t *atrLen, const char *port) {
    const unsigned char data[1] = {lowByte(slot)};
    unsigned char status[2];
    const int result =
        iccExchange(atr, atrLen, powerUpCommand, data, 1, replyAttempts, status, port);
    if (result != 0)
        return result;
    // An answer that begins with 18 has its second byte reported as 02.
    if (atr[0] == 0x18)
        atr[1] = 0x02;
    return 0;
}

// The reply and its status word are dropped, so the caller learns the outcome from the return code
// alone.
extern "C" VUROVOD_API int VUROVOD_CALL vuroVodPowerDown(int slot, const char *port) {
    const unsigned char data[1] = {lowByte(slot)};
    unsigned char reply[replyBufferSize];
    uint32_t replyLength = 0;
    unsigned char status[2];
    return iccExchange(reply, &replyLength, powerDownCommand, data, 1, replyAttempts, status, port);
}

extern "C" VUROVOD_API int VUROVOD_CALL vuroVodCommunication(
    int slot, int cla, int ins, int p1, int p2, int lc, const unsigned char *data, int le,
    unsigned char *resp, unsigned char *respLen, unsigned char *status, const char *port) {
    // Cleared first, so a call that gets no valid reply leaves zeros here rather than an earlier
    // call's status.
    std::memset(status, 0, VUROVOD_STATUS_BLOCK_SIZE);
    // Must start at 0: iccExchange leaves it alone when no reply passes its checks, and the copy
    // below then takes nothing.
    uint32_t replyLength = 0;

    const size_t dataLength = lowByte(lc);
    unsigned char command[commandBufferSize];
    command[slotAt] = lowByte(slot);
    command[claAt] = lowByte(cla);
    command[insAt] = lowByte(ins);
    command[p1At] = lowByte(p1);
    command[p2At] = lowByte(p2);
    command[lcAt] = static_cast<unsigned char>(dataLength);
    // With no data the pointer is not touched. An lc of 256 also ends up here as 0.
    if (dataLength != 0)
        std::memcpy(command + commandDataAt, data, dataLength);
    command[commandDataAt + dataLength] = lowByte(le);

    unsigned char reply[replyBufferSize];
    const int result = iccExchange(reply, &replyLength, cardCommand, command,
                                   dataLength + cardCommandOverhead, replyAttempts, status, port);
    // Copied whatever the result, since a positive code can come with reply data too.
    std::memcpy(resp, reply, replyLength);
    *respLen = static_cast<unsigned char>(replyLength);
    return result;
}
