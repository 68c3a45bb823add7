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
    // The closing NUL of the literal is left out. The text takes 19 bytes, so the counting bytes
    // start at offset 19.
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
const unsigned char securityOperationIns = 0x2A;
const unsigned char getChallengeIns = 0x84;
const unsigned char selectIns = 0xA4;
const unsigned char readBinaryIns = 0xB0;
const unsigned char getResponseIns = 0xC0;
const unsigned char envelopeIns = 0xC2;
const unsigned char getDataIns = 0xCA;

const unsigned char chainingBit = 0x10;
const unsigned char proprietaryClass = 0xFF;

const unsigned char selectByFileId = 0x00;
const unsigned char selectByName = 0x04;

const size_t challengeLength = 8;

struct Apdu {
    unsigned char cla;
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
// The four answers with 60 come from the reader's own checks in answerCommand and cardAnswer,
// before any instruction reaches the card.
const Answer noCard = status(0x60, 0x00);
const Answer unsupportedCommand = status(0x60, 0x03);
const Answer notPowered = status(0x60, 0x06);
const Answer formatError = status(0x60, 0x08);

// Moves the selection by file id or by name. A failed select leaves the earlier selection in
// place.
Answer selectFile(Card &card, const Apdu &apdu) {
    if (apdu.p1 == selectByFileId) {
        if (apdu.data.size() != 2)
            return status(0x67, 0x00);
        // The id comes high byte first: 12 34 is read as 0x1234.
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
        // The whole name has to match; a shortened one is answered as not found.
        if (apdu.data != dedicatedFileAid)
            return status(0x6A, 0x82);
        card.selected = Selected::DedicatedFile;
        return success;
    }
    return status(0x6A, 0x86);
}

// Le 0 reads up to the end of the file; a read that runs past the end
// returns what there is with 62 82, one that starts past it gets 6B 00. No
// read answers more than most bytes (a reply block, or 256 for a T=0 card),
// whatever Le asks for.
Answer readBinary(const Card &card, const Apdu &apdu, size_t most) {
    if (card.selected != Selected::ElementaryFile)
        return status(0x69, 0x86);
    const size_t offset = (static_cast<size_t>(apdu.p1) << 8) | apdu.p2;
    const size_t size = elementaryFileContent.size();
    if (offset >= size)
        return status(0x6B, 0x00);
    const size_t available = size - offset;
    const size_t wanted = std::min<size_t>(apdu.le == 0 ? available : apdu.le, most);
    Answer answer = wanted > available ? status(0x62, 0x82) : success;
    const auto from = elementaryFileContent.begin() + static_cast<std::ptrdiff_t>(offset);
    answer.data.assign(from, from + static_cast<std::ptrdiff_t>(std::min(wanted, available)));
    return answer;
}

Answer getChallenge() {
    // Created on the first call and kept for later ones. The challenge is not stored in the card,
    // so no later command here can check against it.
    static std::random_device source;
    Answer answer = success;
    for (size_t i = 0; i < challengeLength; ++i)
        answer.data.push_back(static_cast<unsigned char>(source()));
    return answer;
}

Answer triesLeft(int tries) {
    // The count sits in the low four bits, so it must lie within 0 to 15: 3 tries left give 63 C3.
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

// GET DATA (T=0 cards): P1 P2 is the number of bytes wanted, up to
// maxDataLength; they count 00, 01, ... round again after FF.
Answer getData(const Apdu &apdu) {
    const size_t wanted = (static_cast<size_t>(apdu.p1) << 8) | apdu.p2;
    if (wanted == 0 || wanted > maxDataLength)
        return status(0x6A, 0x86);
    Answer answer = success;
    for (size_t i = 0; i < wanted; ++i)
        answer.data.push_back(static_cast<unsigned char>(i));
    return answer;
}

// PERFORM SECURITY OPERATION, as a card that takes long commands: it
// answers how many data bytes it got (two bytes) and their xor.
Answer securityOperation(const Apdu &apdu) {
    unsigned char xorOfData = 0;
    for (const unsigned char byte : apdu.data)
        xorOfData = static_cast<unsigned char>(xorOfData ^ byte);
    Answer answer = success;
    answer.data = {static_cast<unsigned char>(apdu.data.size() >> 8),
                   static_cast<unsigned char>(apdu.data.size()), xorOfData};
    return answer;
}

Answer commandAnswer(Reader &reader, Card &card, const Apdu &apdu) {
    const bool t0 = reader.model != CardModel::Direct;
    switch (apdu.ins) {
    case selectIns:
        return selectFile(card, apdu);
    case readBinaryIns:
        return readBinary(card, apdu, t0 ? 256 : maxReadLength);
    case securityOperationIns:
        return t0 ? securityOperation(apdu) : status(0x6D, 0x00);
    case getDataIns:
        return t0 ? getData(apdu) : status(0x6D, 0x00);
    case getChallengeIns:
        return getChallenge();
    case verifyIns:
        return verify(card, reader.pin, apdu);
    default:
        return status(0x6D, 0x00);
    }
}

// 61 xx for what GET RESPONSE has left to give: xx its length, 00 for 256
// bytes and more.
Answer moreData(const Card &card) {
    return status(0x61, static_cast<unsigned char>(std::min<size_t>(card.pending.size(), 256)));
}

// GET RESPONSE gives Le bytes of what waits (00: 256), at most a reply block.
Answer getResponse(const Reader &reader, Card &card, const Apdu &apdu) {
    if (card.pending.empty())
        return status(0x69, 0x85);
    if (reader.model == CardModel::Endless)
        return status(0x61, 0x00);
    const size_t wanted = apdu.le == 0 ? 256 : apdu.le;
    if (wanted > maxReplyData)
        return status(0x67, 0x00);
    const size_t given = std::min(wanted, card.pending.size());
    Answer answer = card.pending.size() > given ? Answer{0x61, 0, Bytes()}
                                                : status(card.pendingSw[0], card.pendingSw[1]);
    answer.data.assign(card.pending.begin(), card.pending.begin() + static_cast<long>(given));
    card.pending.erase(card.pending.begin(), card.pending.begin() + static_cast<long>(given));
    if (!card.pending.empty())
        answer.sw2 = moreData(card).sw2;
    return answer;
}

// How a T=0 card gives an answer with data: a command that carried data (case
// 4), or an answer longer than a reply block, leaves it for GET RESPONSE; a
// case 2 command whose Le is not the answer's length hears 6C xx.
Answer inT0(Card &card, const Apdu &apdu, Answer answer) {
    if (answer.data.empty())
        return answer;
    const size_t length = answer.data.size();
    if (apdu.data.empty() && length <= maxReplyData) {
        const size_t asked = apdu.le == 0 ? 256 : apdu.le;
        if (asked == length)
            return answer;
        return status(0x6C, static_cast<unsigned char>(length));
    }
    card.pending = answer.data;
    card.pendingSw[0] = answer.sw1;
    card.pendingSw[1] = answer.sw2;
    return moreData(card);
}

// Command chaining: a command with the chaining bit leaves its data with the
// card; the one that ends the chain is carried out with all of them.
bool takeChained(Card &card, Apdu &apdu, Answer *answer) {
    if ((apdu.cla & chainingBit) != 0 && apdu.cla != proprietaryClass) {
        card.chained.insert(card.chained.end(), apdu.data.begin(), apdu.data.end());
        *answer = success;
        return true;
    }
    if (!card.chained.empty()) {
        apdu.data.insert(apdu.data.begin(), card.chained.begin(), card.chained.end());
        card.chained.clear();
    }
    return false;
}

Answer carryOut(Reader &reader, Card &card, Apdu apdu);

// ENVELOPE: the bytes of a command APDU, short or extended, in pieces; the
// card carries it out once it is whole and waits for more until then.
Answer envelope(Reader &reader, Card &card, const Apdu &apdu) {
    card.enveloped.insert(card.enveloped.end(), apdu.data.begin(), apdu.data.end());
    const Bytes &bytes = card.enveloped;
    if (bytes.size() < 5)
        return success;
    const bool extended = bytes[4] == 0 && bytes.size() >= 7;
    const size_t lc = extended ? (static_cast<size_t>(bytes[5]) << 8 | bytes[6]) : bytes[4];
    const size_t dataAt = extended ? 7 : 5;
    if (bytes.size() < dataAt + lc)
        return success;
    Apdu inner{bytes[0],
               bytes[1],
               bytes[2],
               bytes[3],
               Bytes(bytes.begin() + static_cast<long>(dataAt),
                     bytes.begin() + static_cast<long>(dataAt + lc)),
               bytes.size() > dataAt + lc ? bytes.back() : static_cast<unsigned char>(0)};
    card.enveloped.clear();
    return carryOut(reader, card, inner);
}

Answer carryOut(Reader &reader, Card &card, Apdu apdu) {
    if (reader.model == CardModel::Direct)
        return commandAnswer(reader, card, apdu);
    if (apdu.ins == getResponseIns)
        return getResponse(reader, card, apdu);
    card.pending.clear();
    if (apdu.ins == envelopeIns)
        return envelope(reader, card, apdu);
    Answer chained;
    if (takeChained(card, apdu, &chained))
        return chained;
    const Answer answer = commandAnswer(reader, card, apdu);
    return inT0(card, apdu, answer);
}

Answer cardAnswer(Reader &reader, Card &card, const unsigned char *data, size_t n) {
    if (n < cardCommandOverhead || n != cardCommandOverhead + data[lcAt])
        return formatError;
    if (!card.powered)
        return notPowered;
    const Apdu apdu{data[claAt],
                    data[insAt],
                    data[p1At],
                    data[p2At],
                    Bytes(data + commandDataAt, data + commandDataAt + data[lcAt]),
                    data[n - 1]};
    return carryOut(reader, card, apdu);
}

} // namespace

bool cardModelNamed(const std::string &name, CardModel *model) {
    if (name == "direct")
        *model = CardModel::Direct;
    else if (name == "t0")
        *model = CardModel::T0;
    else if (name == "endless")
        *model = CardModel::Endless;
    else
        return false;
    return true;
}

Reader makeReader(size_t slotCount, const std::vector<size_t> &empty, const Bytes &atr,
                  const Bytes &pin) {
    Reader reader{atr, pin, std::vector<Card>(slotCount)};
    for (size_t slot = 0; slot < slotCount; ++slot) {
        const bool isEmpty = std::find(empty.begin(), empty.end(), slot) != empty.end();
        reader.slots[slot] = Card{!isEmpty, false,  Selected::MasterFile, pinTries, Bytes(), {0, 0},
                                  Bytes(),  Bytes()};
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
        card.pending.clear();
        card.chained.clear();
        card.enveloped.clear();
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
