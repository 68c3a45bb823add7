// SPDX-License-Identifier: Apache-2.0
#include "presence.h"

#include "apdu.h"

namespace pcsc {

namespace {

// A power-up or power-down answered 60 00 or 01 00: both are listed as "no card".
const int noCardResult = 0xFB;

} // namespace

SlotPresence freshPresence() {
    return SlotPresence{CardState::Unknown, false, false, 0};
}

void learnPowerUp(SlotPresence &slot, int result) {
    if (replyOf(result) == Reply::Failed)
        slot.card = CardState::Unknown;
    else if (result == 0)
        slot.card = CardState::Powered;
    else if (result == noCardResult)
        slot.card = CardState::Absent;
    else
        slot.card = CardState::Unpowered;
}

void learnPowerDown(SlotPresence &slot, int result) {
    if (replyOf(result) == Reply::Failed)
        slot.card = CardState::Unknown;
    else if (result == noCardResult)
        slot.card = CardState::Absent;
    else
        slot.card = CardState::Unpowered;
}

void learnCardReply(SlotPresence &slot, unsigned char sw1, unsigned char sw2) {
    if (saysNoCard(sw1, sw2)) {
        slot.card = CardState::Absent;
        slot.removalPending = true;
    } else if (saysNotPowered(sw1, sw2)) {
        slot.card = CardState::Unpowered;
        slot.removalPending = true;
    }
}

bool probeDue(const SlotPresence &slot, int64_t nowMs, int64_t intervalMs) {
    if (slot.card == CardState::Powered)
        return false;
    return !slot.probed || nowMs - slot.lastProbeMs >= intervalMs;
}

void learnProbe(SlotPresence &slot, int result, unsigned char sw1, unsigned char sw2,
                int64_t nowMs) {
    slot.probed = true;
    slot.lastProbeMs = nowMs;
    if (replyOf(result) == Reply::Failed)
        slot.card = CardState::Unknown;
    else if (saysNoCard(sw1, sw2))
        slot.card = CardState::Absent;
    else if (saysNotPowered(sw1, sw2))
        slot.card = CardState::Unpowered;
    else
        // The card itself answered: someone else has powered it.
        slot.card = CardState::Powered;
}

Seen reportPresence(SlotPresence &slot) {
    if (slot.removalPending) {
        slot.removalPending = false;
        return Seen::Absent;
    }
    switch (slot.card) {
    case CardState::Absent:
        return Seen::Absent;
    case CardState::Unpowered:
    case CardState::Powered:
        return Seen::Present;
    case CardState::Unknown:
        break;
    }
    return Seen::ReaderProblem;
}

} // namespace pcsc
