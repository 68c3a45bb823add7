// The reader's side of the line, written out independently of the library:
// hex text and reply frames as the reader sends them.
#ifndef VUROVOD_TESTS_UNIT_READER_WIRE_H
#define VUROVOD_TESTS_UNIT_READER_WIRE_H

#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Upper-case hex text of bytes.
inline std::string hexText(const Bytes &bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// STX, text, ETX.
inline std::string framed(const std::string &text) {
    return "\x02" + text + "\x03";
}

// The hex text of block followed by the check byte that makes its xor 0.
inline std::string checkedText(Bytes block) {
    unsigned char check = 0;
    for (unsigned char byte : block)
        check ^= byte;
    block.push_back(check);
    return hexText(block);
}

// A well-formed reply frame: LEN, SW1, SW2, data, check byte.
inline std::string replyFrame(unsigned char sw1, unsigned char sw2, const Bytes &data = {}) {
    Bytes block = {static_cast<unsigned char>(data.size() + 2), sw1, sw2};
    block.insert(block.end(), data.begin(), data.end());
    return framed(checkedText(block));
}

// What a power-up of slot 0 puts on the wire around its frame.
const char openingSequence[] = "\x1B%B";
const char closingSequence[] = "\x1B%A";
const char powerUpSlot0Frame[] = "\x02"
                                 "02E100E3"
                                 "\x03";

#endif
