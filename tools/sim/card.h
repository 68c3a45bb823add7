// SPDX-License-Identifier: Apache-2.0
// The emulated reader's slots and the cards in them.
#ifndef VUROVOD_SIM_CARD_H
#define VUROVOD_SIM_CARD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/protocol/frame.h"

namespace sim {

using Bytes = std::vector<unsigned char>;

// What the reader answers to one command.
struct Answer {
    unsigned char sw1;
    unsigned char sw2;
    Bytes data;
};

// Every card holds the same small tree: the MF, one DF under it (selectable by
// file identifier or by AID) and one transparent EF in the DF.
const uint16_t masterFileId = 0x3F00;
const uint16_t dedicatedFileId = 0x1000;
const uint16_t elementaryFileId = 0x1001;
extern const Bytes dedicatedFileAid;
const size_t elementaryFileSize = 300;
extern const Bytes elementaryFileContent;

// READ BINARY answers at most this many bytes at a time: all a reply block holds.
const size_t maxReadLength = maxReplyData;

// Wrong PINs a card takes before it blocks.
const int pinTries = 3;

enum class Selected { MasterFile, DedicatedFile, ElementaryFile };

// How the cards answer.
enum class CardModel {
    Direct,  // every answer in the reply to its command, as an APDU-level reader gives it
    T0,      // as a T=0 card behind a reader that passes its procedure bytes on: an
             // answer to a command with data, or one longer than a reply block, waits
             // for GET RESPONSE (61 xx); a case 2 command with the wrong Le gets 6C xx
    Endless, // T=0, and GET RESPONSE never comes to an end: 61 00 without data
};

// The most a GET DATA answers (T=0 cards): a few kilobytes, in 61 xx steps.
const size_t maxDataLength = 4096;

struct Card {
    bool present;
    bool powered;
    Selected selected;
    int triesLeft; // kept through power cycles, as a card keeps it
    // T=0: the answer GET RESPONSE gives, and the status word after its last byte.
    Bytes pending;
    unsigned char pendingSw[2];
    // A command chain's data so far (CLA bit 0x10), and an ENVELOPE's bytes so far.
    Bytes chained;
    Bytes enveloped;
};

struct Reader {
    Bytes atr; // answer to power-up of every card
    Bytes pin;
    std::vector<Card> slots;
    CardModel model = CardModel::Direct;
};

// A reader with slotCount slots, a card in every one not listed in empty.
Reader makeReader(size_t slotCount, const std::vector<size_t> &empty, const Bytes &atr,
                  const Bytes &pin);

// "direct", "t0", "endless"; false for another name.
bool cardModelNamed(const std::string &name, CardModel *model);

// Carries out command byte K with its n data bytes, as the reader would.
Answer answerCommand(Reader &reader, unsigned char command, const unsigned char *data, size_t n);

} // namespace sim

#endif
