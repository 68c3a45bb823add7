// SPDX-License-Identifier: Apache-2.0
// What the driver knows of the card in one slot. The reader has no presence
// command, so the driver learns it from exchanges: its own power-up and
// power-down, the application's commands, and, while no card is powered, a
// probe command that only the reader answers (see the README).
#ifndef VUROVOD_PCSC_PRESENCE_H
#define VUROVOD_PCSC_PRESENCE_H

#include <cstdint>

namespace pcsc {

enum class CardState {
    Unknown,   // nothing learnt yet, or the last exchange failed
    Absent,    // the reader said no card
    Unpowered, // a card the reader has not powered
    Powered,   // powered by us: in use, never probed
};

struct SlotPresence {
    CardState card;
    // The card of the open session went away (taken out, or taken out and
    // put back): say absent once so that pcscd ends the session.
    bool removalPending;
    bool probed;
    int64_t lastProbeMs;
};

SlotPresence freshPresence();

// Learning from exchanges; result is the library's result code.
void learnPowerUp(SlotPresence &slot, int result);
void learnPowerDown(SlotPresence &slot, int result);
void learnCardReply(SlotPresence &slot, unsigned char sw1, unsigned char sw2);

// A probe is due when no card is powered and the last one is intervalMs old.
bool probeDue(const SlotPresence &slot, int64_t nowMs, int64_t intervalMs);
void learnProbe(SlotPresence &slot, int result, unsigned char sw1, unsigned char sw2,
                int64_t nowMs);

enum class Seen { Present, Absent, ReaderProblem };

// What to tell pcscd now; takes a pending removal.
Seen reportPresence(SlotPresence &slot);

} // namespace pcsc

#endif
