// SPDX-License-Identifier: Apache-2.0
#include "script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iostream>
#include <memory>

#include "complaints.h"
#include "console.h"
#include "hex_text.h"
#include "port_names.h"
#include "printers.h"

namespace {

// A line passes when it gives the status word it expects or, without one,
// when every call it made succeeded.
bool passes(const ScriptEntry &entry, const Outcome &outcome) {
    if (!entry.expected.given)
        return succeeded(outcome);
    return outcome.problem.empty() && outcome.hasStatus &&
           statusMatches(entry.expected, outcome.status);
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

// Runs one line; false when it did not pass, with timedOut when that was
// because an exchange got no answer within --timeout. powered says whether
// the run has powered the card up (and not down since).
bool runLine(const Client &client, const ScriptEntry &entry, bool &powered, bool &timedOut) {
    if (!client.invocation.json)
        std::printf("> %s\n", stepText(entry).c_str());
    if (entry.step == Step::Reset) {
        const Outcome down = powerDown(client);
        const bool downOk = succeeded(down);
        report(client, down, &entry, downOk);
        timedOut = down.stopped == Stop::TimedOut;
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
    if (outcome.stopped != Stop::None) {
        timedOut = outcome.stopped == Stop::TimedOut;
        return false;
    }
    if (entry.step == Step::PowerDown && outcome.result == 0)
        powered = false;
    else if (entry.step != Step::Apdu && succeeded(outcome))
        powered = true;
    const std::string hint =
        powered ? std::string() : notPoweredHint(outcome, client.invocation.port);
    if (!hint.empty())
        complain("line " + std::to_string(entry.line) + ": " + hint);
    if (!outcome.problem.empty())
        complain("line " + std::to_string(entry.line) + ": " + outcome.problem);
    if (!ok && entry.expected.given)
        complain("line " + std::to_string(entry.line) + ": expected SW " +
                 formatExpectedStatus(entry.expected) + ", got " +
                 (outcome.hasStatus
                      ? "SW " + statusText(outcome)
                      : "no status word (result " + std::to_string(outcome.result) + ")"));
    return ok;
}

} // namespace

bool openRun(ScriptRun &run) {
    if (!portUsable(run.invocation))
        return false;
    catchInterrupt();
    run.client.reset(new Client{run.invocation, libraryPortName(run.invocation.port),
                                stdoutIsTerminal(), run.session});
    return true;
}

bool takeStep(ScriptRun &run, const ScriptEntry &entry) {
    run.anyStep = true;
    if (run.failedLine != 0 || run.badLine != 0) {
        run.stepsSkipped = true;
        return true;
    }
    if (run.client == nullptr && !openRun(run))
        return false;
    bool timedOut = false;
    if (runLine(*run.client, entry, run.powered, timedOut))
        return true;
    run.anyFailed = true;
    run.anyTimedOut = run.anyTimedOut || timedOut;
    if (!run.keepGoing)
        run.failedLine = entry.line;
    return true;
}

namespace {

void noteBadLine(ScriptRun &run, int line, const std::string &error) {
    complain(run.name + ": " + error);
    run.anyBad = true;
    if (run.badLine == 0 && !run.keepGoing)
        run.badLine = line;
}

// What the run ends with: what was left out, and the exit status.
int finish(const ScriptRun &run) {
    if (run.failedLine != 0 && run.stepsSkipped)
        complain(std::string("stopped at ") + (run.invocation.steps.empty() ? "line " : "step ") +
                 std::to_string(run.failedLine) + "; --keep-going runs the rest");
    else if (run.badLine != 0 && run.stepsSkipped)
        complain("nothing was sent after line " + std::to_string(run.badLine) +
                 ", the first bad one; --keep-going runs the good lines");
    if (!run.anyStep && !run.anyBad)
        complain("warning: " + run.name + " holds no command; nothing was sent");
    if (run.anyBad)
        return exitUsage;
    if (run.anyTimedOut)
        return exitTimedOut;
    return run.anyFailed ? exitFailed : exitSuccess;
}

// Reads the lines of in and answers each as it comes. After a failed line
// the run stops; after a bad one nothing more is sent, but the rest is still
// read so that every bad line is named.
int runLines(ScriptRun &run, std::istream &in) {
    ScriptReader reader(in, run.invocation.chaining != iso7816::Chaining::Off);
    ScriptEntry entry;
    std::string error;
    for (;;) {
        const ScriptReader::Read read = reader.next(entry, error);
        if (read == ScriptReader::Read::End)
            break;
        if (read == ScriptReader::Read::Bad) {
            noteBadLine(run, entry.line, error);
            continue;
        }
        if (!takeStep(run, entry))
            return exitPortUnusable;
        if (run.failedLine != 0 && run.stepsSkipped)
            break; // nothing more will be sent
    }
    if (reader.failed()) {
        complain("cannot read script '" + run.name + "': " + std::strerror(errno));
        return exitUsage;
    }
    return finish(run);
}

int runLinesOf(const Invocation &invocation) {
    const std::string &path = invocation.scriptPath;
    if (!invocation.steps.empty()) {
        // Steps on the command line run as a script's lines do.
        ScriptRun run{invocation,
                      "the command line",
                      invocation.keepGoing,
                      false,
                      nullptr,
                      0,
                      0,
                      false,
                      false,
                      false,
                      false};
        std::istringstream steps(invocation.steps);
        return runLines(run, steps);
    }
    const bool standardInput = path == "-";
    // A user typing at the terminal corrects a line and goes on.
    const bool session = standardInput && stdinIsTerminal();
    ScriptRun run{invocation,
                  standardInput ? "standard input" : path,
                  invocation.keepGoing || session,
                  session,
                  nullptr,
                  0,
                  0,
                  false,
                  false,
                  false,
                  false};
    if (standardInput) {
        if (session)
            complain("reading script lines from the terminal, each answered as it comes; "
                     "Ctrl-C stops an exchange under way, Ctrl-D ends");
        return runLines(run, std::cin);
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        complain("cannot read script '" + path +
                 "': " + (errno != 0 ? std::strerror(errno) : "it cannot be opened"));
        return exitUsage;
    }
    return runLines(run, file);
}

} // namespace

int runScript(const Invocation &invocation) {
    const int status = runLinesOf(invocation);
    // A call stopped by Ctrl-C may still be answered: the line is let fall
    // silent before the port is left to the next program.
    settleStoppedLines();
    return status;
}
