// SPDX-License-Identifier: Apache-2.0
// What the driver does on the serial line itself, beside the library: it
// never speaks the reader's protocol, it only looks at the device.
#ifndef VUROVOD_PCSC_LINE_H
#define VUROVOD_PCSC_LINE_H

#include <cstddef>

namespace pcsc {

// Hangs up the terminal line port (as pcscd's root may): every read waiting
// on it ends at once. False when the device cannot be opened or refuses.
bool hangUpLine(const char *port);

// Why the library may have found no reader on port: the device is missing or
// cannot be opened, another program holds it, or it opens (and the reader is
// silent). Writes a short text into text.
void describeLine(const char *port, char *text, size_t size);

} // namespace pcsc

#endif
