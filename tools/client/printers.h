// SPDX-License-Identifier: Apache-2.0
// What the client prints: the outcome of a call as text or as JSON, the
// explanation of a result code, and its complaints on stderr.
#ifndef VUROVOD_TOOLS_CLIENT_PRINTERS_H
#define VUROVOD_TOOLS_CLIENT_PRINTERS_H

#include <string>

#include "apdu_text.h"
#include "calls.h"
#include "command_line.h"

// "vurovod: message" on stderr, after what stdout holds so far. What the
// message quotes from outside (an argument, a file name, a script line, a
// process's name) is shown as escapedText shows it: every complaint passes
// through it.
void complain(const std::string &message);

// "6A82".
std::string statusText(const Outcome &outcome);

// Shows one outcome: its data and status line, or one JSON object. entry is
// the script line that made the call (nullptr outside a script), ok whether
// it passed.
void report(const Client &client, const Outcome &outcome, const ScriptEntry *entry, bool ok);

// vurovod error CODE.
int explainCode(const Invocation &invocation);

#endif
