// SPDX-License-Identifier: Apache-2.0
// A host takes the line for itself while it holds it (the exclusive mode of
// the terminal, which only root gets past); killed in the midst of an
// exchange, it never gives it back, and every later host that is not root
// would find the line held by nobody. The emulator watches its pseudo-
// terminal and, whenever the last host closes it, makes the line open to the
// next one.
#ifndef VUROVOD_SIM_HOST_WATCH_H
#define VUROVOD_SIM_HOST_WATCH_H

#include <string>

#include "pty.h"

namespace sim {

// Watches pair's slave from a thread of its own, until stopHostWatch; the
// pair stays open until then. On failure says why in error.
bool startHostWatch(const pty::Pair &pair, std::string *error);

// Stops the watch; nothing when none runs.
void stopHostWatch();

} // namespace sim

#endif
