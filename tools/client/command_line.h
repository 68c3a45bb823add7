// SPDX-License-Identifier: Apache-2.0
// The client's command line, checked in full before anything reaches the
// reader.
#ifndef VUROVOD_TOOLS_CLIENT_COMMAND_LINE_H
#define VUROVOD_TOOLS_CLIENT_COMMAND_LINE_H

#include <string>
#include <vector>

#include "apdu_text.h"
#include "trace_filter.h"
#include "transfer.h"

enum class Command {
    None,
    Help,
    Version,
    Ports,
    PowerUp,
    PowerDown,
    Apdu,
    Script,
    Error,
    Unlock,
    Atr,
    Trace,
    Shell
};

enum class Language { Both, Chinese, English };

struct Invocation {
    Command command = Command::None;
    std::string port;
    int slot = 0;
    bool keepGoing = false;
    // No command but a port: the shell, when standard input and output are a
    // terminal; a usage error otherwise.
    bool shellImplied = false;
    bool verbose = false;
    bool json = false;
    bool force = false; // use the port even when other programs have it open
    int timeoutMs = 0;  // --timeout: each exchange bounded; 0 for none
    Language language = Language::Both;
    // Off by default: the client shows the card's words frame by frame, and
    // a script's "= 61XX" means what it says.
    bool getResponse = false;
    iso7816::Chaining chaining = iso7816::Chaining::Off;
    Apdu apdu;                    // apdu
    std::string scriptPath;       // script; "-" is standard input
    std::string steps;            // several steps on the command line: run as the lines of a script
    int code = 0;                 // error
    bool statusWordGiven = false; // error SW: a status word, not a code
    unsigned char statusWord[2] = {0, 0};
    std::vector<std::vector<unsigned char>> answers; // atr: the answers to decode
    std::string tracePath;                           // trace: empty for the library's
    TraceFilter traceFilter;                         // trace: --kind, --sw, --failed
};

// What the client's exit status says.
const int exitSuccess = 0;
const int exitFailed = 1;       // a command failed
const int exitUsage = 2;        // the command line or the script is wrong
const int exitPortUnusable = 3; // the port cannot be used
const int exitTimedOut = 4;     // an exchange got no answer within --timeout

// Reads the arguments after the program name. Options may stand before or
// after the command; the APDU of apdu may be spread over several arguments.
bool parseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error);

// What the client says when the command line holds no command, and no port
// either or no terminal to hold a shell in.
extern const char noCommandText[];

// The --help text, with this platform's example port and trace.
std::string helpText();

#endif
