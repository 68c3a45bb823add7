// SPDX-License-Identifier: Apache-2.0
// The line's settings as termios holds them, and the serial settings record
// (DCB) the link code reads and writes: the mapping between the two, for the
// termios layer behind the serial calls.
#ifndef VUROVOD_LINK_TERMIOS_SETTINGS_H
#define VUROVOD_LINK_TERMIOS_SETTINGS_H

#include <termios.h>

#include "comm_records.h"

// The settings of a comm handle made from what the port had: no line
// discipline, hardware flow control as it was.
termios rawSettings(const termios &current);

// Sets tio on the line fd whose present settings are current; 0 or -1.
int applySettings(int fd, const termios &current, const termios &tio);

// The serial settings record of a line set as tio.
void settingsToDcb(const termios &tio, DCB *dcb);

// The line's settings with the record dcb written over current; false when
// the record asks for what termios cannot do (a speed it lacks, a byte size).
bool dcbToSettings(const termios &current, const DCB &dcb, termios *tio);

// Nanoseconds one character takes on a line set as tio: its start bit, data
// bits, parity bit and stop bits at the line's speed; 0 for a speed the table
// lacks.
long long characterNanos(const termios &tio);

#endif
