// SPDX-License-Identifier: Apache-2.0
// vurovod: asks the card reader one question from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "atr_report.h"
#include "calls.h"
#include "command_line.h"
#include "complaints.h"
#include "console.h"
#include "json.h"
#include "port_diagnosis.h"
#include "port_names.h"
#include "printers.h"
#include "script.h"
#include "shell.h"
#include "terminal_text.h"
#include "text.h"
#include "trace_report.h"

namespace {

int listSerialPorts(bool json) {
    const std::vector<std::string> ports = listPorts("");
    for (const std::string &port : ports) {
        if (!json) {
            std::printf("%s\n", port.c_str());
            continue;
        }
        // "/dev/serial/by-id/NAME -> /dev/ttyUSB0" or a device alone.
        const size_t arrow = port.find(" -> ");
        JsonObject object;
        object.text("command", "ports").text("port", port.substr(0, arrow));
        if (arrow == std::string::npos)
            object.null("target");
        else
            object.text("target", port.substr(arrow + 4));
        std::printf("%s\n", object.line().c_str());
    }
    if (ports.empty()) {
        complain("no serial port found");
        return exitFailed;
    }
    return exitSuccess;
}

int runSingle(const Client &client, const Outcome &outcome) {
    report(client, outcome, nullptr, succeeded(outcome));
    if (!outcome.problem.empty())
        complain(outcome.problem);
    if (outcome.stopped == Stop::TimedOut)
        return exitTimedOut;
    return succeeded(outcome) ? exitSuccess : exitFailed;
}

// The commands that reach the reader, once the port looks usable.
int talkToReader(const Invocation &invocation) {
    if (invocation.command == Command::Script)
        return runScript(invocation); // it lets stopped lines fall silent itself
    if (invocation.command == Command::Shell)
        return runShell(invocation); // so does the shell
    if (!portUsable(invocation))
        return exitPortUnusable;
    catchInterrupt();
    const Client client{invocation, libraryPortName(invocation.port), stdoutIsTerminal()};
    switch (invocation.command) {
    case Command::PowerUp: {
        const Outcome outcome = powerUp(client);
        const int status = runSingle(client, outcome);
        // -v: what the answer's bytes say, after the answer.
        if (invocation.verbose && !invocation.json && outcome.delivered)
            std::printf("%s", atrReport(outcome.data, readCardList()).c_str());
        return status;
    }
    case Command::PowerDown:
        return runSingle(client, powerDown(client));
    default: {
        // One command a run: the card was not powered up by this one.
        const Outcome outcome = sendApdu(client, invocation.apdu);
        const int status = runSingle(client, outcome);
        const std::string hint = notPoweredHint(outcome, invocation.port);
        if (!hint.empty())
            complain(hint);
        return status;
    }
    }
}

} // namespace

int main(int argc, char **argv) {
    prepareOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Known before the command line is read, so that its faults come as JSON too.
    for (const std::string &arg : args)
        if (arg == "--json")
            complainInJsonToo(true);
    Invocation invocation;
    std::string error;
    if (!parseCommandLine(args, invocation, error)) {
        complain(error);
        return exitUsage;
    }
    // A port and no command is the shell, for a user at a terminal only.
    if (invocation.shellImplied && !(stdinIsTerminal() && stdoutIsTerminal())) {
        complain(noCommandText);
        return exitUsage;
    }
    switch (invocation.command) {
    case Command::Help:
        std::fputs(helpText().c_str(), stdout);
        return exitSuccess;
    case Command::Version:
        std::printf("vurovod %s\n", VUROVOD_VERSION);
        return exitSuccess;
    case Command::Ports:
        return listSerialPorts(invocation.json);
    case Command::Error:
        return explainCode(invocation);
    case Command::Atr:
        return showAnswers(invocation.answers, invocation.json);
    case Command::Trace:
        return showTrace(invocation.tracePath, invocation.traceFilter, invocation.json);
    case Command::Unlock: {
        std::string said;
        const int status = unlockPort(invocation.port, said);
        if (status == exitSuccess)
            std::printf("%s\n", escapedText(said).c_str());
        else
            complain(said);
        return status;
    }
    default:
        return talkToReader(invocation);
    }
}
