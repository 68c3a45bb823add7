// SPDX-License-Identifier: Apache-2.0
#include "presence.h"

#include "apdu.h"

namespace pcsc {

namespace {

void setCard(SlotPresence &slot, CardState card, int64_t nowMs) {
    if (slot.card != card)
        slot.lastChangeMs = nowMs;
    slot.card = card;
}

// The card of a session is gone: pcscd is to hear of it once.
void loseSessionCard(SlotPresence &slot, CardState card, int64_t nowMs) {
    slot.removalPending = true;
    setCard(slot, card, nowMs);
}

// A failed exchange: what the slot holds is asked at once.
void doubt(SlotPresence &slot, int64_t nowMs) {
    slot.unverified = true;
    setCard(slot, CardState::Unknown, nowMs);
}

} // namespace

ProbePlan planOf(const DeviceName &name) {
    const int64_t slow = name.probeMs > slowProbeMs ? name.probeMs : slowProbeMs;
    return ProbePlan{name.probeMs, slow, quietAfterMs, name.probePoweredMs};
}

SlotPresence freshPresence(int64_t nowMs) {
    return SlotPresence{CardState::Unknown, false, true, false, false, 0, nowMs, nowMs};
}

void learnPowerUp(SlotPresence &slot, int result, int64_t nowMs) {
    slot.unverified = slot.replyPending = false;
    slot.lastExchangeMs = nowMs;
    if (replyOf(result) == Reply::Failed)
        doubt(slot, nowMs);
    else if (result == 0)
        setCard(slot, CardState::Powered, nowMs);
    else if (result == noCardResult)
        setCard(slot, CardState::Absent, nowMs);
    else
        setCard(slot, CardState::Unpowered, nowMs);
}

void learnPowerDown(SlotPresence &slot, int result, int64_t nowMs) {
    slot.unverified = slot.replyPending = false;
    slot.lastExchangeMs = nowMs;
    if (replyOf(result) == Reply::Failed)
        doubt(slot, nowMs);
    else if (result == noCardResult)
        setCard(slot, CardState::Absent, nowMs);
    else
        setCard(slot, CardState::Unpowered, nowMs);
}

Heard learnCardReply(SlotPresence &slot, int result, unsigned char sw1, unsigned char sw2,
                     int64_t nowMs) {
    slot.lastExchangeMs = nowMs;
    slot.replyPending = false;
    const bool ours = slot.card == CardState::Powered;
    if (replyOf(result) != Reply::Failed && saysNoCard(sw1, sw2)) {
        loseSessionCard(slot, CardState::Absent, nowMs);
        return Heard::NoCard;
    }
    if (replyOf(result) != Reply::Failed && saysNotPowered(sw1, sw2)) {
        // A card we powered that is unpowered now was taken out and put back.
        if (ours)
            loseSessionCard(slot, CardState::Unpowered, nowMs);
        else
            setCard(slot, CardState::Unpowered, nowMs);
        return Heard::Failed;
    }
    if (replyOf(result) == Reply::Failed || sw1 == readerSw1) {
        // What the card is now is not known: it is asked before anything
        // else goes to it, and at the next presence check.
        slot.unverified = true;
        return Heard::Failed;
    }
    // The card answered: it is there, and no probe is owed for a failure
    // before (one still owed would take the reply to a later command).
    slot.unverified = false;
    slot.replyPending = sw1 == 0x61 || sw1 == 0x6C;
    return Heard::Card;
}

bool holdsSessionCard(const SlotPresence &slot) {
    return slot.card == CardState::Powered && !slot.removalPending;
}

void loseSessionCard(SlotPresence &slot, int64_t nowMs) {
    loseSessionCard(slot, slot.card, nowMs);
}

bool probeDue(const SlotPresence &slot, int64_t nowMs, const ProbePlan &plan) {
    if (slot.unverified)
        return true;
    if (slot.card == CardState::Powered) {
        return plan.poweredIdleMs > 0 && !slot.replyPending &&
               nowMs - slot.lastExchangeMs >= plan.poweredIdleMs;
    }
    const int64_t interval = nowMs - slot.lastChangeMs < plan.quietMs ? plan.fastMs : plan.slowMs;
    return !slot.probed || nowMs - slot.lastProbeMs >= interval;
}

void learnProbe(SlotPresence &slot, int result, unsigned char sw1, unsigned char sw2,
                int64_t nowMs) {
    const bool ours = slot.card == CardState::Powered;
    slot.probed = true;
    slot.unverified = false;
    slot.lastProbeMs = slot.lastExchangeMs = nowMs;
    // A session's card that cannot be asked about may have been reset or
    // changed by the time the reader answers again: the session hears of a
    // removal once, and pcscd powers the card afresh when it is seen again.
    if (replyOf(result) == Reply::Failed && ours)
        loseSessionCard(slot, CardState::Unknown, nowMs);
    else if (replyOf(result) == Reply::Failed)
        setCard(slot, CardState::Unknown, nowMs);
    else if (saysNoCard(sw1, sw2) && ours)
        loseSessionCard(slot, CardState::Absent, nowMs);
    else if (saysNoCard(sw1, sw2))
        setCard(slot, CardState::Absent, nowMs);
    else if (saysNotPowered(sw1, sw2) && ours)
        loseSessionCard(slot, CardState::Unpowered, nowMs);
    else if (saysNotPowered(sw1, sw2))
        setCard(slot, CardState::Unpowered, nowMs);
    else if (!ours)
        // The card itself answered, yet no power-up of ours holds it: a
        // power-down did not take. It is watched as an idle slot.
        setCard(slot, CardState::LeftPowered, nowMs);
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
    case CardState::LeftPowered:
        return Seen::Present;
    case CardState::Unknown:
        break;
    }
    return Seen::ReaderProblem;
}

} // namespace pcsc
