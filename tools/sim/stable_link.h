// SPDX-License-Identifier: Apache-2.0
// A name for the reader that stays: a symbolic link to its pseudo-terminal,
// pointed at the new one when the reader comes back elsewhere after a
// hang-up, and removed when the emulator ends. Nothing but such a link is
// ever replaced.
#ifndef VUROVOD_SIM_STABLE_LINK_H
#define VUROVOD_SIM_STABLE_LINK_H

#include <string>

namespace sim {

// Makes link point at target, making it when nothing is there; false, with
// error set and nothing changed, when something else is there: a file, a
// directory, or a link that is not the reader's (one of another user, or to
// anything but a pseudo-terminal).
bool pointLink(const std::string &link, const std::string &target, std::string *error);

// Removes link when it still points at target.
void removeLink(const std::string &link, const std::string &target);

} // namespace sim

#endif
