// SPDX-License-Identifier: Apache-2.0
// Whether a port can be used, and if not why, in the user's terms. One file
// per platform.
#ifndef VUROVOD_TOOLS_CLIENT_PORT_DIAGNOSIS_H
#define VUROVOD_TOOLS_CLIENT_PORT_DIAGNOSIS_H

#include <string>
#include <vector>

// Opens the port the way the library will and closes it again, without
// changing its settings. Empty when the port looks usable; otherwise one line
// that names the cause: no such device, permission denied, held by another
// program, not a serial device.
std::string portProblem(const std::string &port);

// The other programs that have the port open, "pid 123 (cat)" each: one
// that reads it takes replies meant for the client. Empty where the system
// lets a port have one opener only.
std::vector<std::string> otherOpeners(const std::string &port);

// Clears the exclusivity a program that ended left on port, when no other
// program has the port open. Returns the exit status and says what it did.
int unlockPort(const std::string &port, std::string &said);

#endif
