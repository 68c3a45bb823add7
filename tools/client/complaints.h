// SPDX-License-Identifier: Apache-2.0
// The client's complaints on stderr.
#ifndef VUROVOD_TOOLS_CLIENT_COMPLAINTS_H
#define VUROVOD_TOOLS_CLIENT_COMPLAINTS_H

#include <string>

// "vurovod: message" on stderr, after what stdout holds so far. What the
// message quotes from outside (an argument, a file name, a script line, a
// process's name) is shown as escapedText shows it: every complaint passes
// through it.
//
// With --json every complaint is also one JSON object on stdout, so that a
// program reading stdout alone sees every outcome: {"problem": message}, with
// "line" and "column" where the message names a line of a script or a column
// of what was typed.
void complain(const std::string &message);
void complainInJsonToo(bool json);

#endif
