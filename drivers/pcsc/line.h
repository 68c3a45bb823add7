// SPDX-License-Identifier: Apache-2.0
// What the driver does on the serial line itself, beside the library: it
// never speaks the reader's protocol, it only looks at the device.
#ifndef VUROVOD_PCSC_LINE_H
#define VUROVOD_PCSC_LINE_H

#include <cstddef>
#include <sys/types.h>

namespace pcsc {

// The device a path names now (0 when it names none): what a call that
// begins then opens.
dev_t deviceAt(const char *port);

// Hangs up the terminal line port (as pcscd's root may), when the path still
// names device, the line a stuck call has open: every read waiting on it
// ends at once. A path re-pointed meanwhile (a symlink to another program's
// line) is left alone. False when the line is not hung up.
bool hangUpLine(const char *port, dev_t device);

// For a network serial server's name: shuts down this process's connections
// to that server (the library's, of a call stuck on a silent reader), so that
// the library's read ends at once, as a hang-up ends it on a line. False when
// the name does not resolve or no connection to it is open.
bool hangUpConnection(const char *port);

// Why the library may have found no reader on port: the device is missing or
// cannot be opened, another program holds it, or it opens (and the reader is
// silent). Writes a short text into text.
void describeLine(const char *port, char *text, size_t size);

// Whether a network serial server's name (rfc2217://, socket://), which the
// library connects to, rather than a device path.
bool isNetworkName(const char *port);

// Whether the local port is away: the path names no character device, it
// cannot be opened, or another program holds it. When it is, writes why into
// text.
bool lineAway(const char *port, char *text, size_t size);

} // namespace pcsc

#endif
