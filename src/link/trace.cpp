// SPDX-License-Identifier: Apache-2.0
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "card_command.h"
#include "frame.h"

namespace {

// Largest entry: a full receive buffer and its line of text.
const size_t entrySize = 1024;

// In a reply frame the text of LEN SW1 SW2 takes the six characters after STX.
const size_t replyDataAt = 7;

// The frame text of data byte i starts at 5 + 2i.
const size_t frameTextOfData = 5;

void starOut(char *text, size_t from, size_t count) {
    std::memset(text + from, '*', count);
}

} // namespace

void traceWrite(const char *format, ...) {
    char entry[entrySize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(entry, sizeof entry, format, args);
    va_end(args);
    if (length < 0)
        return;
    const size_t stored =
        static_cast<size_t>(length) < sizeof entry ? static_cast<size_t>(length) : sizeof entry - 1;
    traceAppend(entry, stored);
}

bool isPinCommand(unsigned char command, const unsigned char *data, size_t n) {
    return command == cardCommand && n >= cardCommandOverhead && isPinInstruction(data[insAt]);
}

void traceCommandFrame(const char *frame, size_t length, unsigned char command,
                       const unsigned char *data, size_t n) {
    const char *format = "%s \n Send Data len = %d \n";
    if (!isPinCommand(command, data, n)) {
        traceWrite(format, frame, static_cast<int>(length));
        return;
    }
    char masked[commandFrameSize];
    std::memcpy(masked, frame, length + 1);
    starOut(masked, frameTextOfData + 2 * commandDataAt, 2 * (n - cardCommandOverhead));
    starOut(masked, frameTextOfData + 2 * n, 2);
    traceWrite(format, masked, static_cast<int>(length));
}

void traceReplyFrame(const char *frame, int count, bool pinCommand) {
    const char *format = "%s \n Receive data len = %d \n";
    const size_t length = static_cast<size_t>(count);
    if (!pinCommand || length <= replyDataAt + 1) {
        traceWrite(format, frame, count);
        return;
    }
    char masked[receiveBufferSize];
    std::memcpy(masked, frame, length + 1);
    starOut(masked, replyDataAt, length - 1 - replyDataAt); // up to the ETX
    traceWrite(format, masked, count);
}
