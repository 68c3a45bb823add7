// SPDX-License-Identifier: Apache-2.0
// The pseudo-terminal the emulated reader sits on, as a plugged-in adapter:
// opened raw at 9600 baud, opened again after a hang-up, under its old name
// when that comes free.
#ifndef VUROVOD_SIM_READER_PTY_H
#define VUROVOD_SIM_READER_PTY_H

#include <string>

#include "pty.h"

namespace sim {

// Opens a pseudo-terminal in raw mode. On failure says why in error.
bool openReaderPty(pty::Pair *pair, std::string *error);

// Opens a pseudo-terminal again after a hang-up, under the old path when it
// comes free within a second (as a plugged-in adapter gets its name back),
// under a new one otherwise. False with an empty error when stopFd (or -1)
// became readable meanwhile.
bool reopenReaderPty(pty::Pair *pair, const std::string &path, int stopFd, std::string *error);

} // namespace sim

#endif
