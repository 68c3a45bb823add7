// SPDX-License-Identifier: Apache-2.0
// A pseudo-terminal pair: the emulator serves its master side, tests play the
// reader on it, and hosts open the slave by its path as their serial port.
#ifndef VUROVOD_TOOLS_COMMON_PTY_H
#define VUROVOD_TOOLS_COMMON_PTY_H

namespace pty {

struct Pair {
    int master = -1;
    int slave = -1; // held open so the master never sees a hang-up between hosts
    char path[128] = {};
};

// Opens a fresh pair, both sides close-on-exec, the line as the system sets
// it up. Makes no heap allocation. On failure returns false with errno set,
// and what says which step failed; nothing is left open.
bool openPair(Pair *pair, const char **what);

// The line carries bytes as they are: no echo, no line editing, no CR/LF
// translation.
bool makeRaw(int fd);

// Closes both sides that are open.
void closePair(Pair *pair);

} // namespace pty

#endif
