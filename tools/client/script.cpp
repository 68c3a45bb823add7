// SPDX-License-Identifier: Apache-2.0
#include "script.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "output.h"
#include "printers.h"

namespace {

// A line passes when it gives the status word it expects or, without one,
// when every call it made succeeded.
bool passes(const ScriptEntry &entry, const Outcome &outcome) {
    if (!entry.expected.given)
        return outcome.result == 0;
    return outcome.hasStatus && statusMatches(entry.expected, outcome.status);
}

std::string stepText(const ScriptEntry &entry) {
    switch (entry.step) {
    case Step::PowerUp:
        return "power-up";
    case Step::PowerDown:
        return "power-down";
    case Step::Reset:
        return "reset";
    default: {
        const std::vector<unsigned char> bytes = apduBytes(entry.apdu);
        return formatHex(bytes.data(), bytes.size());
    }
    }
}

// Runs one line; false when it did not pass.
bool runLine(const Client &client, const ScriptEntry &entry) {
    if (!client.invocation.json)
        std::printf("> %s\n", stepText(entry).c_str());
    if (entry.step == Step::Reset) {
        const Outcome down = powerDown(client);
        const bool downOk = down.result == 0;
        report(client, down, &entry, downOk);
        if (!downOk)
            return false;
    }
    Outcome outcome;
    if (entry.step == Step::PowerDown)
        outcome = powerDown(client);
    else if (entry.step == Step::Apdu)
        outcome = sendApdu(client, entry.apdu);
    else
        outcome = powerUp(client);
    const bool ok = passes(entry, outcome);
    report(client, outcome, &entry, ok);
    if (!ok && entry.expected.given)
        complain("line " + std::to_string(entry.line) + ": expected SW " +
                 formatExpectedStatus(entry.expected) + ", got " +
                 (outcome.hasStatus
                      ? "SW " + statusText(outcome)
                      : "no status word (result " + std::to_string(outcome.result) + ")"));
    return ok;
}

} // namespace

int runScript(const Client &client, const std::vector<ScriptEntry> &entries) {
    int exitStatus = exitSuccess;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (runLine(client, entries[i]))
            continue;
        exitStatus = exitFailed;
        if (!client.invocation.keepGoing && i + 1 < entries.size()) {
            complain("stopped at line " + std::to_string(entries[i].line) +
                     "; --keep-going runs the rest");
            break;
        }
    }
    return exitStatus;
}

bool loadScript(const std::string &path, std::vector<ScriptEntry> &entries) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    std::ifstream file;
    if (!standardInput)
        file.open(path, std::ios::binary);
    std::istream &in = standardInput ? std::cin : file;
    if (!in) {
        complain("cannot read script '" + path + "'");
        return false;
    }
    std::vector<std::string> errors;
    const bool good = parseScript(in, entries, errors);
    // A directory opens like a file but cannot be read.
    if (in.bad()) {
        complain("cannot read script '" + path + "'");
        return false;
    }
    for (const std::string &error : errors)
        complain(name + ": " + error);
    return good;
}
