// SPDX-License-Identifier: Apache-2.0
#include "card.h"

#include <algorithm>
#include <random>

#include "link/protocol/card_command.h"
#include "link/protocol/frame.h"

namespace sim {

namespace {

// Some text, then bytes that are not text: 00, 01, ... counting on to the
// end of the file, round again after FF.
Bytes makeElementaryFile() {
    const char text[] = "vurovod sample file";
    Bytes file(text, text + sizeof text - 1);
    for (unsigned char next = 0; file.size() < elementaryFileSize; ++next)
        file.push_back(next);
    return file;
}

} // namespace

// A proprietary AID (category F: not registered).
const Bytes dedicatedFileAid = {0xF0, 0x56, 0x55, 0x52, 0x4F, 0x56, 0x4F, 0x44};
const Bytes elementaryFileContent = makeElementaryFile();

namespace {

const unsigned char verifyIns = 0x20;
const unsigned char getChallengeIns = 0x84;
const unsigned char selectIns = 0xA4;
const unsigned char readBinaryIns = 0xB0;

const unsigned char selectByFileId = 0x00;
const unsigned char selectByName = 0x04;

const size_t challengeLength = 8;

struct Apdu {
    unsigned char ins;
    unsigned char p1;
    unsigned char p2;
    Bytes data;
    unsigned char le;
};

Answer status(unsigned char sw1, unsigned char sw2) {
    return Answer{sw1, sw2, Bytes()};
}

const Answer success = status(0x90, 0x00);
const Answer noCard = status(0x60, 0x00);
const Answer unsupportedCommand = status(0x60, 0x03);
const Answer notPowered = status(0x60, 0x06);
const Answer formatError = status(0x60, 0x08);

Answer selectFile(Card &card, const Apdu &apdu) {
    if (apdu.p1 == selectByFileId) {
        if (apdu.data.size() != 2)
            return status(0x67, 0x00);
        const unsigned id = (apdu.data[0] << 8) | apdu.data[1];
        if (id == masterFileId)
            card.selected = Selected::MasterFile;
        else if (id == dedicatedFileId)
            card.selected = Selected::DedicatedFile;
        else if (id == elementaryFileId)
            card.selected = Selected::ElementaryFile;
        else
            return status(0x6A, 0x82);
        return success;
    }
    if (apdu.p1 == selectByName) {
        if (apdu.data != dedicatedFileAid)
            return status(0x6A, 0x82);
        card.selected = Selected::DedicatedFile;
        return success;
    }
    return status(0x6A, 0x86);
}

// Le 0 reads up to the end of the file; a read that runs past the end
// returns what there is with 62 82, one that starts past it gets 6B 00. No
// read answers more than maxReadLength bytes, whatever Le asks for.
Answer readBinary(const Card &card, const Apdu &apdu) {
    if (card.selected != Selected::ElementaryFile)
        return status(0x69, 0x86);
    const size_t offset = (static_cast<size_t>(apdu.p1) << 8) | apdu.p2;
    const size_t size = elementaryFileContent.size();
    if (offset >= size)
        return status(0x6B, 0x00);
    const size_t available = size - offset;
    const size_t wanted = std::min<size_t>(apdu.le == 0 ? available : apdu.le, maxReadLength);
    Answer answer = wanted > available ? status(0x62, 0x82) : success;
    const auto from = elementaryFileContent.begin() + static_cast<std::ptrdiff_t>(offset);
    answer.data.assign(from, from + static_cast<std::ptrdiff_t>(std::min(wanted, available)));
    return answer;
}

Answer getChallenge() {
    static std::random_device source;
    Answer answer = success;
    for (size_t i = 0; i < challengeLength; ++i)
        answer.data.push_back(static_cast<unsigned char>(source()));
    return answer;
}

Answer triesLeft(int tries) {
    return status(0x63, static_cast<unsigned char>(0xC0 | tries));
}

// Without data VERIFY only asks how many tries are left.
Answer verify(Card &card, const Bytes &pin, const Apdu &apdu) {
    Answer blocked = status(0x69, 0x83);
    if (card.triesLeft == 0)
        return blocked;
    if (apdu.data.empty())
        return triesLeft(card.triesLeft);
    if (apdu.data == pin) {
        card.triesLeft = pinTries;
        return success;
    }
    --card.triesLeft;
    return card.triesLeft == 0 ? blocked : triesLeft(card.triesLeft);
}

Answer cardAnswer(Reader &reader, Card &card, const unsigned char *data, size_t n) {
    if (n < cardCommandOverhead || n != cardCommandOverhead + data[lcAt])
        return formatError;
    if (!card.powered)
        return notPowered;
    const Apdu apdu{data[insAt], data[p1At], data[p2At],
                    Bytes(data + commandDataAt, data + commandDataAt + data[lcAt]), data[n - 1]};
    switch (apdu.ins) {
    case selectIns:
        return selectFile(card, apdu);
    case readBinaryIns:
        return readBinary(card, apdu);
    case getChallengeIns:
        return getChallenge();
    case verifyIns:
        return verify(card, reader.pin, apdu);
    default:
        return status(0x6D, 0x00);
    }
}

} // namespace

Reader makeReader(size_t slotCount, const std::vector<size_t> &empty, const Bytes &atr,
                  const Bytes &pin) {
    Reader reader{atr, pin, std::vector<Card>(slotCount)};
    for (size_t slot = 0; slot < slotCount; ++slot) {
        const bool isEmpty = std::find(empty.begin(), empty.end(), slot) != empty.end();
        reader.slots[slot] = Card{!isEmpty, false, Selected::MasterFile, pinTries};
    }
    return reader;
}

Answer answerCommand(Reader &reader, unsigned char command, const unsigned char *data, size_t n) {
    if (n == 0)
        return formatError;
    // A slot the reader does not have holds no card either.
    if (data[slotAt] >= reader.slots.size() || !reader.slots[data[slotAt]].present)
        return noCard;
    Card &card = reader.slots[data[slotAt]];
    switch (command) {
    case powerUpCommand: {
        if (n != 1)
            return formatError;
        card.powered = true;
        card.selected = Selected::MasterFile;
        Answer answer = success;
        answer.data = reader.atr;
        return answer;
    }
    case powerDownCommand:
        if (n != 1)
            return formatError;
        card.powered = false;
        return success;
    case cardCommand:
        return cardAnswer(reader, card, data, n);
    default:
        return unsupportedCommand;
    }
}

} // namespace sim
