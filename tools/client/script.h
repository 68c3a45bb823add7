// SPDX-License-Identifier: Apache-2.0
// The script runner: each line a call of the library, checked against the
// status word it expects.
#ifndef VUROVOD_TOOLS_CLIENT_SCRIPT_H
#define VUROVOD_TOOLS_CLIENT_SCRIPT_H

#include <memory>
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

// The run of one script, line by line as the lines come.
struct ScriptRun {
    const Invocation &invocation;
    const std::string name;         // "standard input" or the path
    const bool keepGoing;           // --keep-going, or a session on a terminal
    const bool session;             // typed at a terminal: Ctrl-C stops an exchange
    std::unique_ptr<Client> client; // once the port was found usable
    int failedLine = 0;             // the line that failed and stopped the run
    int badLine = 0;                // the first bad line, which stopped the run
    bool stepsSkipped = false;      // good lines after it that were not run
    bool anyStep = false;
    bool anyFailed = false;
    bool anyTimedOut = false;
    bool anyBad = false;
    bool powered = false; // the card, by this run
};

// Looks at the port and makes the run's client; false, with the reason said,
// when the port cannot be used.
bool openRun(ScriptRun &run);

// Runs one good line unless an earlier line stopped the run, opening the
// port first when the run has not; false when the port cannot be used.
bool takeStep(ScriptRun &run, const ScriptEntry &entry);

#endif
