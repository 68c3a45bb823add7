// SPDX-License-Identifier: Apache-2.0
// The reader's card command, and what a result code of the library says
// about the reply. APDUs are read and carried by iso7816/transfer.h.
#ifndef VUROVOD_PCSC_APDU_H
#define VUROVOD_PCSC_APDU_H

#include <cstddef>
#include <cstdint>

namespace pcsc {

struct ShortApdu {
    unsigned char cla;
    unsigned char ins;
    unsigned char p1;
    unsigned char p2;
    unsigned char lc;
    const unsigned char *data; // lc bytes inside the APDU
    unsigned char le;          // 0 when the APDU has none, as for Le 256
};

// What a result code of the library says about the reply.
enum class Reply {
    Delivered, // 0, a status-word code or ERR_UNLISTED_STATUS: data and SW arrived
    Failed,    // no valid reply: nothing arrived
};

Reply replyOf(int result);

// The meanings of the status words by which the reader itself speaks of the
// slot, as the reader's table (src/status/status_words.def) gives them.
constexpr char noCardMeaning[] = "no card inserted";     // 60 00, 01 00
constexpr char notPoweredMeaning[] = "card not powered"; // 60 06

// SW1 of the status words by which the reader itself speaks, never the card:
// that of its not-powered word (60).
extern const unsigned char readerSw1;
// The result code of a power-up or power-down that found no card (0xFB).
extern const int noCardResult;

bool saysNoCard(unsigned char sw1, unsigned char sw2);
bool saysNotPowered(unsigned char sw1, unsigned char sw2);

} // namespace pcsc

#endif
