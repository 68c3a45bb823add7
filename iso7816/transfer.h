// SPDX-License-Identifier: Apache-2.0
// One command APDU of any length carried over the reader's frames, as an
// APDU-level reader carries it: the library's vuroVodCommunication takes at
// most VUROVOD_MAX_COMMAND_DATA command bytes and gives at most
// VUROVOD_MAX_RESPONSE answer bytes, so a longer command goes in pieces
// (command chaining or T=0 ENVELOPE, when the card takes them) and a longer
// answer is joined from the card's 61 xx steps (GET RESPONSE), with the 6C xx
// re-send of a T=0 card. Each piece is one call of the library, made by the
// host's own sender (the client's, the PC/SC driver's), so the trace shows
// every one. The Python package does the same (vurovod/_transfer.py), held to
// it by the shared table of cases tests/cases/transfers.txt.
#ifndef VUROVOD_ISO7816_TRANSFER_H
#define VUROVOD_ISO7816_TRANSFER_H

#include <cstddef>

#include "command_apdu.h"
#include "vurovod.h"

namespace iso7816 {

// The most answer bytes joined, and the most frames one transfer sends: a
// card that keeps saying 61 xx is stopped there.
const size_t maxJoined = 65536;
const int maxFrames = static_cast<int>(maxJoined / VUROVOD_MAX_RESPONSE) + 8;
// GET RESPONSE's Le for 61 00 and for an xx above what one frame carries.
const unsigned char getResponseLe = VUROVOD_MAX_RESPONSE;
// The class bit of command chaining (ISO/IEC 7816-4: not the last command of a chain).
const unsigned char chainingBit = 0x10;
const unsigned char getResponseIns = 0xC0;
const unsigned char envelopeIns = 0xC2;

// How a command with more data than one frame carries reaches the card.
enum class Chaining {
    Off,      // it is refused before anything is sent
    Chain,    // command chaining: pieces with the class bit 0x10, the last without it
    Envelope, // the whole APDU in the data of ENVELOPE commands (T=0)
};

struct TransferOptions {
    bool getResponse; // join 61 xx, re-send on 6C xx
    Chaining chaining;
};

// What the library is given for one frame.
struct Frame {
    unsigned char cla;
    unsigned char ins;
    unsigned char p1;
    unsigned char p2;
    unsigned char lc;
    const unsigned char *data; // lc bytes
    unsigned char le;
};

// What one call of the library gave.
struct FrameReply {
    int result; // the library's result code
    unsigned char data[VUROVOD_MAX_RESPONSE];
    size_t length;
    unsigned char sw[2];
};

// Sends one frame through the library and fills reply. False stops the
// transfer at once, for a reason of the sender's own (the driver's: the card
// was taken out).
typedef bool (*SendFrame)(void *context, const Frame &frame, FrameReply *reply);

enum class TransferProblem {
    None,           // answer, sw and result are the card's
    Malformed,      // the APDU is malformed (apdu holds why): nothing was sent
    CommandTooLong, // more command data than a frame carries, without chaining: nothing sent
    NoReply,        // a call gave no valid reply (result says which)
    Stopped,        // the sender stopped the transfer
    OverBuffer,     // the joined answer would pass the caller's buffer
    OverLe,         // the card gave more than the APDU's Le asked for
    OverLimit,      // more than maxJoined answer bytes
    Endless,        // maxFrames frames, and the card still has more (61 xx)
};

struct TransferOutcome {
    TransferProblem problem;
    ApduProblem apdu; // for Malformed
    int result;       // the last call's result code
    size_t length;    // answer bytes, without the status word
    unsigned char sw[2];
    int frames; // calls of the library made
};

// Carries the APDU of length bytes and writes the joined answer (data only)
// into answer, which holds capacity bytes; the status word is the last
// piece's. A non-9000 status word to a chaining or ENVELOPE piece before the
// last ends the transfer with that piece's answer: it is the card's refusal.
TransferOutcome transferApdu(const unsigned char *apdu, size_t length,
                             const TransferOptions &options, SendFrame send, void *context,
                             unsigned char *answer, size_t capacity);

// The short names, as the shared table of cases writes them: "ok",
// "malformed", "command-too-long", "no-reply", "stopped", "over-buffer",
// "over-le", "over-limit", "endless".
const char *transferProblemName(TransferProblem problem);

// A sentence for people about the outcome's problem; writes into text.
void describeTransferProblem(const TransferOutcome &outcome, char *text, size_t size);

} // namespace iso7816

#endif
