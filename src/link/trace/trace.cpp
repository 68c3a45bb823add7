// SPDX-License-Identifier: Apache-2.0
#include "trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/protocol/card_command.h"
#include "link/protocol/frame.h"
#include "link/protocol/hex.h"

namespace {

// The short entries: the accepted line and the status line.
const size_t lineEntrySize = 64;

// A frame entry: a receive buffer's worth of frame with every byte escaped,
// and the line that gives its length.
const size_t frameEntrySize = 4 * receiveBufferSize + 64;

// In a reply frame the text of LEN SW1 SW2 takes the six characters after STX.
const size_t replyDataAt = 7;

// The frame text of data byte i starts at 5 + 2i.
const size_t frameTextOfData = 5;

// Bytes of a frame that stand in the trace as they are: the text a frame
// carries. A well-formed frame is hex text between STX and ETX and traces
// exactly as it came; any other byte (a line's noise, an escape sequence for
// the terminal that shows the trace, a newline that would forge an entry)
// is written as \xNN, and so is the backslash, so the form reads back.
bool tracedAsItIs(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7E && byte != '\\';
}

// Characters of a frame that the trace stars out, from..to.
struct Starred {
    size_t from;
    size_t to;
};

// The first character at or after i that a starred span covers, or length.
size_t nextStarred(const Starred *starred, size_t spans, size_t i, size_t length) {
    size_t next = length;
    for (size_t span = 0; span < spans; ++span) {
        const size_t from = starred[span].from > i ? starred[span].from : i;
        if (from < starred[span].to && from < next)
            next = from;
    }
    return next;
}

// Writes the frame into entry, the characters in the starred spans as '*',
// and returns the count written. The text between the spans goes over in
// runs: nearly all of a frame stands as it is.
size_t putFrame(char *entry, const char *frame, size_t length, const Starred *starred,
                size_t spans) {
    size_t at = 0;
    size_t i = 0;
    while (i < length) {
        const size_t stop = nextStarred(starred, spans, i, length);
        while (i < stop && tracedAsItIs(static_cast<unsigned char>(frame[i])))
            entry[at++] = frame[i++];
        if (i == length)
            break;
        const unsigned char byte = static_cast<unsigned char>(frame[i]);
        const bool edge = (i == 0 && byte == STX) || (i + 1 == length && byte == ETX);
        if (i == stop) {
            entry[at++] = '*';
        } else if (edge) {
            entry[at++] = static_cast<char>(byte);
        } else {
            entry[at++] = '\\';
            entry[at++] = 'x';
            hexEncode(entry + at, &byte, 1);
            at += 2;
        }
        ++i;
    }
    return at;
}

size_t putText(char *entry, const char *text) {
    const size_t length = std::strlen(text);
    std::copy_n(text, length, entry);
    return length;
}

size_t putDecimal(char *entry, unsigned value) {
    char digits[12];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i)
        entry[i] = digits[count - 1 - i];
    return count;
}

// A frame entry to be made: "FRAME \n LABEL = COUNT \n", the frame as
// putFrame writes it.
struct FrameEntry {
    const char *frame;
    size_t length;
    const Starred *starred;
    size_t spans;
    const char *label;
    int count;
};

// Room enough is frameEntrySize.
size_t putFrameEntry(char *entry, size_t, const void *what) {
    const FrameEntry &e = *static_cast<const FrameEntry *>(what);
    size_t at = putFrame(entry, e.frame, e.length, e.starred, e.spans);
    at += putText(entry + at, " \n ");
    at += putText(entry + at, e.label);
    at += putText(entry + at, " = ");
    at += putDecimal(entry + at, static_cast<unsigned>(e.count));
    at += putText(entry + at, " \n");
    return at;
}

void traceFrame(const char *frame, size_t length, const Starred *starred, size_t spans,
                const char *label, int count) {
    char entry[frameEntrySize];
    const FrameEntry what = {frame, length, starred, spans, label, count};
    traceAppend(entry, sizeof entry, putFrameEntry, &what);
}

// A short entry to be made, as printf would.
struct LineEntry {
    const char *format;
    va_list *args;
};

// Cut to the room there is.
size_t putLineEntry(char *entry, size_t room, const void *what) {
    const LineEntry &e = *static_cast<const LineEntry *>(what);
    va_list args;
    va_copy(args, *e.args);
    const int length = std::vsnprintf(entry, room, e.format, args);
    va_end(args);
    if (length < 0)
        return 0;
    return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

} // namespace

void traceWrite(const char *format, ...) {
    char entry[lineEntrySize];
    va_list args;
    va_start(args, format);
    const LineEntry what = {format, &args};
    traceAppend(entry, sizeof entry, putLineEntry, &what);
    va_end(args);
}

bool isPinCommand(unsigned char command, const unsigned char *data, size_t n) {
    return command == cardCommand && n >= cardCommandOverhead && isPinInstruction(data[insAt]);
}

void traceCommandFrame(const char *frame, size_t length, unsigned char command,
                       const unsigned char *data, size_t n) {
    const char *label = "Send Data len";
    if (!isPinCommand(command, data, n)) {
        traceFrame(frame, length, nullptr, 0, label, static_cast<int>(length));
        return;
    }
    // The command data and the check byte; the Le between them is no secret.
    const size_t dataAt = frameTextOfData + 2 * commandDataAt;
    const Starred starred[2] = {{dataAt, dataAt + 2 * (n - cardCommandOverhead)},
                                {frameTextOfData + 2 * n, frameTextOfData + 2 * n + 2}};
    traceFrame(frame, length, starred, 2, label, static_cast<int>(length));
}

void traceReplyFrame(const char *frame, int count, bool pinCommand) {
    const char *label = "Receive data len";
    const size_t length = static_cast<size_t>(count);
    if (!pinCommand || length <= replyDataAt + 1) {
        traceFrame(frame, length, nullptr, 0, label, count);
        return;
    }
    const Starred starred = {replyDataAt, length - 1}; // up to the ETX
    traceFrame(frame, length, &starred, 1, label, count);
}
