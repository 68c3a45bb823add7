// SPDX-License-Identifier: Apache-2.0
// What the client prints: the outcome of a call as text or as JSON, and the
// explanation of a result code.
#ifndef VUROVOD_TOOLS_CLIENT_PRINTERS_H
#define VUROVOD_TOOLS_CLIENT_PRINTERS_H

#include <string>

#include "apdu_text.h"
#include "calls.h"
#include "command_line.h"

// "6A82".
std::string statusText(const Outcome &outcome);

// Shows one outcome: its data and status line, or one JSON object. entry is
// the script line that made the call (nullptr outside a script), ok whether
// it passed.
void report(const Client &client, const Outcome &outcome, const ScriptEntry *entry, bool ok);

// vurovod error CODE.
int explainCode(const Invocation &invocation);

#endif
