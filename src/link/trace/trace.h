// SPDX-License-Identifier: Apache-2.0
// Plain-text trace of the traffic with the reader, appended entry by entry.
#ifndef VUROVOD_LINK_TRACE_H
#define VUROVOD_LINK_TRACE_H

#include <cstddef>

// Formats like printf and appends the entry to the trace file. The file is
// opened and closed for every entry; an entry that cannot be written is dropped.
void traceWrite(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// True for a card command whose instruction carries a PIN in its data.
bool isPinCommand(unsigned char command, const unsigned char *data, size_t n);

// The send entry of a command frame. The frame of a PIN command is traced
// with its command data and check byte starred out; the wire gets it as it is.
void traceCommandFrame(const char *frame, size_t length, unsigned char command,
                       const unsigned char *data, size_t n);

// The receive entry of a reply frame of count bytes, STX through ETX. In the
// exchange of a PIN command everything after the status word (data and check
// byte) is starred out: a line that echoes would otherwise show the PIN.
void traceReplyFrame(const char *frame, int count, bool pinCommand);

// Writes an entry into entry (room bytes at most) and returns its length.
typedef size_t (*TraceFormat)(char *entry, size_t room, const void *what);

// Appends one entry to the trace file; provided once per platform. format
// writes it into entry (room bytes) from what, only once the file is open:
// where the trace cannot be written, the entry is never made.
void traceAppend(char *entry, size_t room, TraceFormat format, const void *what);

#endif
