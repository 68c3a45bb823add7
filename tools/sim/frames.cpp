// SPDX-License-Identifier: Apache-2.0
#include "frames.h"

#include <cstdio>

#include "link/protocol/card_command.h"
#include "link/protocol/frame.h"
#include "link/protocol/hex.h"

namespace sim {

namespace {

std::string hexByte(unsigned char byte) {
    char text[2];
    hexEncode(text, &byte, 1);
    return std::string(text, 2);
}

} // namespace

std::string toHex(const Bytes &bytes) {
    std::string text(2 * bytes.size(), '0');
    hexEncode(&text[0], bytes.data(), bytes.size());
    return text;
}

bool fromHex(const std::string &text, Bytes *bytes) {
    if (text.size() % 2 != 0 || !isHexText(text.data(), text.size()))
        return false;
    bytes->assign(text.size() / 2, 0);
    hexDecode(bytes->data(), text.data(), text.size());
    return true;
}

FrameError parseCommandFrame(const std::string &text, bool overflow, Command *command) {
    if (overflow)
        return FrameError::Overflow;
    if (text.size() % 2 != 0)
        return FrameError::OddLength;
    Bytes block;
    if (!fromHex(text, &block))
        return FrameError::NotHex;
    // L, K and CHK at the least.
    if (block.size() < 3)
        return FrameError::TooShort;
    if (xorBytes(0, block.data(), block.size()) != 0)
        return FrameError::BadCheck;
    // L counts K and the data; the host keeps only its low byte, so a
    // command with 255 or more data bytes arrives with L wrapped.
    if (block[0] != ((block.size() - 2) & 0xFF))
        return FrameError::BadLength;
    command->command = block[1];
    command->data.assign(block.begin() + 2, block.end() - 1);
    return FrameError::None;
}

const char *frameErrorName(FrameError error) {
    switch (error) {
    case FrameError::None:
        return "none";
    case FrameError::Overflow:
        return "too long for the reader";
    case FrameError::OddLength:
        return "odd number of hex characters";
    case FrameError::NotHex:
        return "not hex text";
    case FrameError::TooShort:
        return "too short";
    case FrameError::BadCheck:
        return "check byte wrong";
    case FrameError::BadLength:
        return "length byte wrong";
    }
    return "?";
}

// A reply block is laid out like a command frame: LEN where the command has
// its length byte, SW1 where it has its command byte, then SW2 and the data
// as the command's data, and the same xor check byte. LEN counts SW1, SW2
// and the data just as the length byte counts the command byte and its data.
std::string answerFrame(const Answer &answer) {
    Bytes body(1, answer.sw2);
    body.insert(body.end(), answer.data.begin(), answer.data.end());
    std::string frame(2 * body.size() + 9, '\0');
    frame.resize(buildCommandFrame(&frame[0], answer.sw1, body.data(), body.size()));
    return frame;
}

std::string describeCommand(const Command &command) {
    const Bytes &data = command.data;
    std::string slot = data.empty() ? std::string("none") : hexByte(data[0]);
    switch (command.command) {
    case powerUpCommand:
        return "power up, slot " + slot;
    case powerDownCommand:
        return "power down, slot " + slot;
    case cardCommand:
        break;
    default:
        return "command " + hexByte(command.command) + ", data " + toHex(data);
    }
    if (data.size() < cardCommandOverhead || data.size() != cardCommandOverhead + data[lcAt])
        return "card command, slot " + slot + ", malformed data " + toHex(data);
    std::string commandData =
        toHex(Bytes(data.begin() + static_cast<std::ptrdiff_t>(commandDataAt), data.end() - 1));
    // The log stars PIN data as the library's trace does.
    if (isPinInstruction(data[insAt]))
        commandData.assign(commandData.size(), '*');
    return "card command, slot " + slot + ": CLA " + hexByte(data[claAt]) + " INS " +
           hexByte(data[insAt]) + " P1 " + hexByte(data[p1At]) + " P2 " + hexByte(data[p2At]) +
           " Lc " + hexByte(data[lcAt]) + (commandData.empty() ? "" : " data " + commandData) +
           " Le " + hexByte(data.back());
}

std::string describeAnswer(const Answer &answer) {
    std::string text = "SW " + hexByte(answer.sw1) + hexByte(answer.sw2);
    if (!answer.data.empty())
        text += ", data " + toHex(answer.data);
    return text;
}

std::string showBytes(const std::string &bytes) {
    std::string shown;
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == STX)
            shown += "<STX>";
        else if (byte == ETX)
            shown += "<ETX>";
        else if (byte == EOT)
            shown += "<EOT>";
        else if (byte == NUL)
            shown += "<NUL>";
        else if (byte >= 0x20 && byte < 0x7F)
            shown += c;
        else
            shown += "<" + hexByte(byte) + ">";
    }
    return shown;
}

} // namespace sim
