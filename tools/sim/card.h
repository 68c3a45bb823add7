// SPDX-License-Identifier: Apache-2.0
// The emulated reader's slots and the cards in them.
#ifndef VUROVOD_SIM_CARD_H
#define VUROVOD_SIM_CARD_H

#include <cstddef>
#include <cstdint>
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

struct Card {
    bool present;
    bool powered;
    Selected selected;
    int triesLeft; // kept through power cycles, as a card keeps it
};

struct Reader {
    Bytes atr; // answer to power-up of every card
    Bytes pin;
    std::vector<Card> slots;
};

// A reader with slotCount slots, a card in every one not listed in empty.
Reader makeReader(size_t slotCount, const std::vector<size_t> &empty, const Bytes &atr,
                  const Bytes &pin);

// Carries out command byte K with its n data bytes, as the reader would.
Answer answerCommand(Reader &reader, unsigned char command, const unsigned char *data, size_t n);

} // namespace sim

#endif
