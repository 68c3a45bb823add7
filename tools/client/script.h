// SPDX-License-Identifier: Apache-2.0
// The script runner: each line a call of the library, checked against the
// status word it expects.
#ifndef VUROVOD_TOOLS_CLIENT_SCRIPT_H
#define VUROVOD_TOOLS_CLIENT_SCRIPT_H

#include <string>
#include <vector>

#include "apdu_text.h"
#include "calls.h"

// Reads and checks the script at path ("-": standard input); false, with
// every bad line said on stderr, when it cannot be used.
bool loadScript(const std::string &path, std::vector<ScriptEntry> &entries);

// Runs the lines in order, stopping at the first that fails unless
// --keep-going; the exit status.
int runScript(const Client &client, const std::vector<ScriptEntry> &entries);

#endif
