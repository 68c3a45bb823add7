// SPDX-License-Identifier: Apache-2.0
#include "apdu.h"

#include "vurovod.h"

namespace pcsc {

Reply replyOf(int result) {
    return VUROVOD_HAS_REPLY(result) ? Reply::Delivered : Reply::Failed;
}

bool saysNoCard(unsigned char sw1, unsigned char sw2) {
    return (sw1 == 0x60 && sw2 == 0x00) || (sw1 == 0x01 && sw2 == 0x00);
}

bool saysNotPowered(unsigned char sw1, unsigned char sw2) {
    return sw1 == 0x60 && sw2 == 0x06;
}

} // namespace pcsc
