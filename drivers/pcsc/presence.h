// SPDX-License-Identifier: Apache-2.0
// What the driver knows of the card in one slot. The reader has no presence
// command, so the driver learns it from exchanges: its own power-up and
// power-down, the application's commands, and a probe: a card command that
// the reader answers itself while the card is unpowered (see the README).
#ifndef VUROVOD_PCSC_PRESENCE_H
#define VUROVOD_PCSC_PRESENCE_H

#include <cstdint>

#include "device_name.h"

namespace pcsc {

enum class CardState {
    Unknown,     // nothing learnt yet, or the last exchange failed
    Absent,      // the reader said no card
    Unpowered,   // a card the reader has not powered
    Powered,     // powered by our power-up: in use, probed only as the plan says
    LeftPowered, // powered, but not by us (a power-down did not take): probed as an idle slot
};

// When a slot is probed.
struct ProbePlan {
    int64_t fastMs;        // between probes of an idle slot while things change
    int64_t slowMs;        // between probes once the slot has been quiet for quietMs
    int64_t quietMs;       // how long after a change probing stays fast
    int64_t poweredIdleMs; // a powered card is probed after this much silence; 0: never
};

// A minute of fast probing after a change, then one probe every 5 s.
const int64_t quietAfterMs = 60000;
const int64_t slowProbeMs = 5000;

ProbePlan planOf(const DeviceName &name);

struct SlotPresence {
    CardState card;
    // The card of the open session went away (taken out, or taken out and
    // put back): say absent once so that pcscd ends the session.
    bool removalPending;
    // An exchange failed: what the slot holds is not known for sure until a
    // probe (or the card's answer to a command) says so; asked at once.
    bool unverified;
    bool replyPending; // the card answered 61XX or 6CXX: the application is not done
    bool probed;
    int64_t lastProbeMs;
    int64_t lastChangeMs;
    int64_t lastExchangeMs;
};

SlotPresence freshPresence(int64_t nowMs);

// Learning from exchanges; result is the library's result code, or
// ERR_RECEIVE_TIMEOUT for a reply the driver stopped waiting for.
void learnPowerUp(SlotPresence &slot, int result, int64_t nowMs);
void learnPowerDown(SlotPresence &slot, int result, int64_t nowMs);

// What an application's command got: the card's own answer, the reader's
// word that there is no card, or no answer of the card's at all.
enum class Heard { Card, NoCard, Failed };

Heard learnCardReply(SlotPresence &slot, int result, unsigned char sw1, unsigned char sw2,
                     int64_t nowMs);

// Whether the card is the one a session holds: powered by the driver's own
// power-up and not lost since.
bool holdsSessionCard(const SlotPresence &slot);

// A session's command came for a card the driver does not hold powered (put
// back, reset, or never powered by it): the session's card is gone, and
// pcscd is to hear of it once so that it powers the card afresh.
void loseSessionCard(SlotPresence &slot, int64_t nowMs);

bool probeDue(const SlotPresence &slot, int64_t nowMs, const ProbePlan &plan);
void learnProbe(SlotPresence &slot, int result, unsigned char sw1, unsigned char sw2,
                int64_t nowMs);

enum class Seen { Present, Absent, ReaderProblem };

// What to tell pcscd now; takes a pending removal.
Seen reportPresence(SlotPresence &slot);

} // namespace pcsc

#endif
