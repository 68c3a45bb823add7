// SPDX-License-Identifier: Apache-2.0
// The script runner: each line a call of the library, checked against the
// status word it expects.
#ifndef VUROVOD_TOOLS_CLIENT_SCRIPT_H
#define VUROVOD_TOOLS_CLIENT_SCRIPT_H

#include <string>
#include <vector>

#include "apdu_text.h"
#include "calls.h"
#include "command_line.h"

// vurovod script FILE: reads the script at the path ("-": standard input)
// line by line and answers each line as it comes, stopping at the first
// that fails unless --keep-going (or a session on a terminal); the exit
// status. The port is looked at before the first call.
int runScript(const Invocation &invocation);

#endif
