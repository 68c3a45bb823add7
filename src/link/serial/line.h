// SPDX-License-Identifier: Apache-2.0
// The serial line for one exchange: open and configure, write text, read bytes.
#ifndef VUROVOD_LINK_LINE_H
#define VUROVOD_LINK_LINE_H

#include <cstddef>

// Opens the named port, sets 9600 8N1 and purges both directions. The handle
// is kept in the exchange state whether or not the open worked: a port that
// could not be opened, or that is not a serial port, shows up later as a reply
// that never comes.
void openPort(const char *port);

// Programs the read time-outs for the next attempt, t in tenths of a second.
void setReadTimeout(int t);

// One read attempt of one byte: 0 when a byte arrived, ERR_RECEIVE_TIMEOUT otherwise.
int readByte(unsigned char *out);

// The bytes that readByte would hand out next, each on its first attempt and
// without a wait: those our serial layer already holds from the line, once
// the time-outs are those of an attempt. Their count, 0 when there are none
// (always on Windows, whose ReadFile loop goes byte by byte); they stay
// until takeBytes takes the first count of them, and nothing else may read
// the line in between.
size_t keptBytes(const unsigned char **bytes);
void takeBytes(size_t count);

// Tells our serial layer that count more bytes of the reply are due after
// those handed out, so that it can gather them at the line's pace instead of
// waking for each; 0 when none is expected any more. Nothing on Windows,
// whose ReadFile loop goes byte by byte.
void expectBytes(size_t count);

// Writes a NUL-terminated byte string, without its NUL. Always 0: a write that
// fails surfaces as a missing reply.
int writeText(const char *bytes);

#endif
