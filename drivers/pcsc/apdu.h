// SPDX-License-Identifier: Apache-2.0
// ISO/IEC 7816-4 short APDUs taken apart for the reader's card command, and
// the reader's answer put back together for PC/SC.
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

enum class ApduCheck {
    Ok,
    Malformed, // fits none of the four cases
    Extended,  // an extended-length APDU
    TooLong,   // more command data than one frame carries (VUROVOD_MAX_COMMAND_DATA)
};

// Splits a command APDU (case 1: CLA INS P1 P2; case 2: ... Le; case 3: ...
// Lc data; case 4: ... Lc data Le).
ApduCheck splitApdu(const unsigned char *apdu, size_t length, ShortApdu *out);

// What a result code of the library says about the reply.
enum class Reply {
    Delivered, // 0, a status-word code or ERR_UNLISTED_STATUS: data and SW arrived
    Failed,    // no valid reply: nothing arrived
};

Reply replyOf(int result);

// Writes data then SW1 SW2 into out, which holds capacity bytes; false when
// they do not fit.
bool buildResponse(const unsigned char *data, size_t length, const unsigned char *sw,
                   unsigned char *out, size_t capacity, size_t *written);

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
