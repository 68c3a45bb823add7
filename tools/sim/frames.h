// SPDX-License-Identifier: Apache-2.0
// The reader's side of the frames: command frames in, reply frames out.
#ifndef VUROVOD_SIM_FRAMES_H
#define VUROVOD_SIM_FRAMES_H

#include <string>

#include "card.h"

namespace sim {

// Hex text of bytes, upper case; and back, refusing anything but 0-9 and A-F
// and an odd number of characters.
std::string toHex(const Bytes &bytes);
bool fromHex(const std::string &text, Bytes *bytes);

// A command frame that passed the reader's checks.
struct Command {
    unsigned char command;
    Bytes data;
};

enum class FrameError { None, Overflow, OddLength, NotHex, TooShort, BadCheck, BadLength };

// Checks the text between STX and ETX of a command frame and unpacks it.
// overflow says the text did not fit the reader's buffer.
FrameError parseCommandFrame(const std::string &text, bool overflow, Command *command);

const char *frameErrorName(FrameError error);

// The reply frame for answer: STX, the hex text of the block LEN SW1 SW2
// data CHK, ETX. The xor of all the block's bytes is 0.
std::string answerFrame(const Answer &answer);

// For the log: a command decoded (PIN data starred out), an answer, and line
// bytes with the control bytes named.
std::string describeCommand(const Command &command);
std::string describeAnswer(const Answer &answer);
std::string showBytes(const std::string &bytes);

} // namespace sim

#endif
