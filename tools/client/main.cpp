// SPDX-License-Identifier: Apache-2.0
// vurovod: asks the card reader one question from the command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "meanings.h"
#include "output.h"
#include "system.h"
#include "text.h"
#include "vurovod.h"

namespace {

const int exitSuccess = 0;
const int exitFailed = 1;
const int exitUsage = 2;
const int exitPortUnusable = 3;

#ifdef _WIN32
const char examplePort[] = "COM3";
const char traceNote[] = "c:\\VUROVOD.log";
#else
const char examplePort[] = "/dev/ttyUSB0";
const char traceNote[] = "VUROVOD.log in the home directory";
#endif

const char helpText[] =
    "usage: vurovod -p PORT [-s SLOT] [options] COMMAND\n"
    "       vurovod error CODE\n"
    "       vurovod ports\n"
    "\n"
    "Sends a command to the card reader on the serial port PORT and shows the\n"
    "reply: its data, the status word, the result code and what they mean.\n"
    "\n"
    "commands:\n"
    "  power-up       power up the card and show its answer\n"
    "                   vurovod --port {PORT} power-up\n"
    "  power-down     power the card down\n"
    "                   vurovod --port {PORT} power-down\n"
    "  apdu HEX       send one command APDU, CLA INS P1 P2 [Lc data] [Le]\n"
    "                   vurovod --port {PORT} apdu 00A4000002 3F00\n"
    "  script FILE    run the lines of FILE (- for standard input), stopping at\n"
    "                 the first that fails:\n"
    "                   power-up, power-down, reset (down, then up)\n"
    "                   an APDU, optionally with the status word it must give:\n"
    "                     00A4000002 3F00 = 9000      (X for any digit: 61XX)\n"
    "                   # starts a comment\n"
    "                   vurovod --port {PORT} script select.apdu\n"
    "  error CODE     explain a result code\n"
    "                   vurovod error -11\n"
    "  ports          list the serial ports present\n"
    "\n"
    "options:\n"
    "  -p, --port PORT   the reader's serial port ({PORT})\n"
    "  -s, --slot N      card slot, 0 to 255 (default 0)\n"
    "  -v, --verbose     show the frames of each exchange, decoded, on stderr\n"
    "      --json        one JSON object a line for each exchange\n"
    "      --lang L      texts in zh (the library's), en or both (default)\n"
    "      --keep-going  script: run every line whatever the results\n"
    "      --version     show the version\n"
    "  -h, --help        show this help\n"
    "\n"
    "Before the first command the client opens the port itself and says why it\n"
    "cannot be used (no such device, permission denied, held by another\n"
    "program, not a serial device). A reader that does not answer is waited for\n"
    "up to 300 s a byte; after 2 s a notice says so, and Ctrl-C stops.\n"
    "\n"
    "The library appends every frame to its trace, {TRACE}.\n"
    "\n"
    "exit status: 0 success, 1 a command failed (non-zero result or another\n"
    "status word than the script expects), 2 the command line or the script is\n"
    "wrong, 3 the port cannot be used (nothing was sent in either case), 130\n"
    "stopped by Ctrl-C.\n";

std::string replaced(std::string text, const std::string &mark, const std::string &value) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), value);
    return text;
}

void complain(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "vurovod: %s\n", message.c_str());
}

// How long the reader may keep the client waiting before the notice. The
// tests set VUROVOD_NOTICE_MS to see the notice without waiting 2 s.
int noticeDelayMs() {
    const char *setting = std::getenv("VUROVOD_NOTICE_MS");
    if (setting == nullptr || *setting == '\0')
        return 2000;
    return std::atoi(setting);
}

// What one call of the library gave.
struct Outcome {
    const char *command = ""; // "power-up", "power-down", "apdu"
    std::string sent;         // the APDU, for apdu
    int result = 0;
    bool delivered = false; // the reply passed its checks: data and status word
    std::vector<unsigned char> data;
    bool hasStatus = false;
    unsigned char status[2] = {0, 0};
};

struct Client {
    const Invocation &invocation;
    std::string port; // as the library is given it
    bool terminal;    // standard output is a terminal
};

// A reply that passed its checks delivers its data and status word even when
// the status word is not success.
bool replyDelivered(int result) {
    return VUROVOD_HAS_REPLY(result);
}

std::string libraryText(int result) {
    char text[128] = "";
    zelkGetErrorInfo(result, text);
    return utf8FromGb2312(text);
}

// Two upper-case hex digits, as the status message writes them.
bool hexPair(const char *text, unsigned char &value) {
    const char digits[] = "0123456789ABCDEF";
    const char *high = text[0] != '\0' ? std::strchr(digits, text[0]) : nullptr;
    const char *low = text[1] != '\0' ? std::strchr(digits, text[1]) : nullptr;
    if (high == nullptr || low == nullptr)
        return false;
    value = static_cast<unsigned char>((high - digits) * 16 + (low - digits));
    return true;
}

// Power-up and power-down do not hand the status word back: it is 90 00
// exactly when the result is 0, and otherwise the status message, written
// by this very call, begins with it in brackets: "[6000]...".
void statusFromMessage(Outcome &outcome) {
    if (outcome.result == 0) {
        outcome.hasStatus = true;
        outcome.status[0] = 0x90;
        outcome.status[1] = 0x00;
        return;
    }
    if (!outcome.delivered)
        return; // a failed reply: the text is the code's, not a status word's
    char text[128] = "";
    zelkGetErrorInfo(outcome.result, text);
    unsigned char status[2];
    if (text[0] == '[' && text[5] == ']' && hexPair(&text[1], status[0]) &&
        hexPair(&text[3], status[1])) {
        outcome.hasStatus = true;
        outcome.status[0] = status[0];
        outcome.status[1] = status[1];
    }
}

long long fileSize(const std::string &path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<long long>(file.tellg()) : 0;
}

std::string fileTail(const std::string &path, long long from) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    file.seekg(from);
    std::ostringstream tail;
    tail << file.rdbuf();
    return tail.str();
}

// Shows the frames the call just appended to the trace: exactly what went on
// the wire, with PIN data starred as the trace has them.
void showFrames(const Client &client, const char *command, const std::string &traced) {
    std::fprintf(stderr, "vurovod: %s on %s\n", command, client.port.c_str());
    if (traced.empty()) {
        std::fprintf(stderr,
                     "  (the frames cannot be shown: the library could not write its "
                     "trace %s)\n",
                     traceFilePath().c_str());
        return;
    }
    std::fprintf(stderr, "> 1B 25 42  (opening sequence)\n%s> 1B 25 41  (closing sequence)\n",
                 describeTrace(traced).c_str());
}

// Brackets one call of the library: the waiting notice and, with -v, its frames.
template <typename Call> int callLibrary(const Client &client, const char *command, Call call) {
    std::fflush(stdout); // Ctrl-C ends the client without flushing
    const std::string trace = traceFilePath();
    const long long before = client.invocation.verbose ? fileSize(trace) : 0;
    startWaitingNotice(client.invocation.port, noticeDelayMs());
    const int result = call();
    stopWaitingNotice();
    if (client.invocation.verbose)
        showFrames(client, command, trace.empty() ? std::string() : fileTail(trace, before));
    return result;
}

Outcome powerUp(const Client &client) {
    Outcome outcome;
    outcome.command = "power-up";
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE] = {};
    uint32_t atrLength = 0;
    outcome.result = callLibrary(client, outcome.command, [&] {
        return vuroVodPowerUp(client.invocation.slot, atr, &atrLength, client.port.c_str());
    });
    outcome.delivered = replyDelivered(outcome.result);
    if (outcome.delivered)
        outcome.data.assign(atr, atr + (atrLength < sizeof atr ? atrLength : sizeof atr));
    statusFromMessage(outcome);
    return outcome;
}

Outcome powerDown(const Client &client) {
    Outcome outcome;
    outcome.command = "power-down";
    outcome.result = callLibrary(client, outcome.command, [&] {
        return vuroVodPowerDown(client.invocation.slot, client.port.c_str());
    });
    outcome.delivered = replyDelivered(outcome.result);
    statusFromMessage(outcome);
    return outcome;
}

std::vector<unsigned char> apduBytes(const Apdu &apdu) {
    std::vector<unsigned char> bytes = {apdu.cla, apdu.ins, apdu.p1, apdu.p2};
    if (!apdu.data.empty()) {
        bytes.push_back(static_cast<unsigned char>(apdu.data.size()));
        bytes.insert(bytes.end(), apdu.data.begin(), apdu.data.end());
    }
    bytes.push_back(apdu.le);
    return bytes;
}

Outcome sendApdu(const Client &client, const Apdu &apdu) {
    Outcome outcome;
    outcome.command = "apdu";
    const std::vector<unsigned char> bytes = apduBytes(apdu);
    outcome.sent = packedHex(bytes.data(), bytes.size());
    unsigned char response[VUROVOD_RESPONSE_BUFFER_SIZE] = {};
    unsigned char responseLength = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE] = {};
    const unsigned char noData = 0;
    outcome.result = callLibrary(client, outcome.command, [&] {
        return vuroVodCommunication(client.invocation.slot, apdu.cla, apdu.ins, apdu.p1, apdu.p2,
                                    static_cast<int>(apdu.data.size()),
                                    apdu.data.empty() ? &noData : apdu.data.data(), apdu.le,
                                    response, &responseLength, status, client.port.c_str());
    });
    outcome.delivered = replyDelivered(outcome.result);
    if (outcome.delivered) {
        outcome.data.assign(response, response + responseLength);
        outcome.hasStatus = true;
        outcome.status[0] = status[0];
        outcome.status[1] = status[1];
    }
    return outcome;
}

bool wantsChinese(const Invocation &invocation) {
    return invocation.language != Language::English;
}

bool wantsEnglish(const Invocation &invocation) {
    return invocation.language != Language::Chinese;
}

std::string englishOf(const Outcome &outcome) {
    return outcome.hasStatus ? statusWordMeaning(outcome.status[0], outcome.status[1])
                             : resultMeaning(outcome.result);
}

std::string statusText(const Outcome &outcome) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", outcome.status[0], outcome.status[1]);
    return text;
}

// The data: on a terminal a long response as a hex dump with its text.
void printData(const Client &client, const Outcome &outcome) {
    const size_t n = outcome.data.size();
    if (n == 0)
        return;
    if (client.terminal && n > 16)
        std::printf("data, %zu bytes:\n%s", n, formatHexDump(outcome.data.data(), n).c_str());
    else
        std::printf("data %s\n", formatHex(outcome.data.data(), n).c_str());
}

// "SW 6A82  result 231  [6A82]...  file not found": the status word first,
// the result code after it, then the texts.
void printStatus(const Client &client, const Outcome &outcome) {
    if (outcome.hasStatus)
        std::printf("SW %s  ", statusText(outcome).c_str());
    std::printf("result %d", outcome.result);
    if (outcome.result != 0) {
        const std::string chinese = libraryText(outcome.result);
        if (wantsChinese(client.invocation) && !chinese.empty())
            std::printf("  %s", chinese.c_str());
        if (wantsEnglish(client.invocation))
            std::printf("  %s", englishOf(outcome).c_str());
    }
    std::printf("\n");
}

void printJson(const Client &client, const Outcome &outcome, const ScriptEntry *entry, bool ok) {
    std::string json = "{\"command\":" + jsonString(outcome.command);
    if (entry != nullptr)
        json += ",\"line\":" + std::to_string(entry->line);
    json += ",\"port\":" + jsonString(client.invocation.port) +
            ",\"slot\":" + std::to_string(client.invocation.slot);
    if (!outcome.sent.empty())
        json += ",\"apdu\":" + jsonString(outcome.sent);
    json += ",\"response\":" +
            (outcome.delivered ? jsonString(packedHex(outcome.data.data(), outcome.data.size()))
                               : "null");
    json += ",\"sw\":" + (outcome.hasStatus ? jsonString(statusText(outcome)) : "null");
    json += ",\"result\":" + std::to_string(outcome.result);
    if (wantsChinese(client.invocation))
        json +=
            ",\"text\":" + (outcome.result == 0 ? "null" : jsonString(libraryText(outcome.result)));
    if (wantsEnglish(client.invocation))
        json += ",\"meaning\":" + jsonString(englishOf(outcome));
    if (entry != nullptr && entry->expected.given)
        json += ",\"expected\":" + jsonString(formatExpectedStatus(entry->expected));
    json += ",\"ok\":" + std::string(ok ? "true" : "false") + "}";
    std::printf("%s\n", json.c_str());
}

void report(const Client &client, const Outcome &outcome, const ScriptEntry *entry, bool ok) {
    if (client.invocation.json) {
        printJson(client, outcome, entry, ok);
        return;
    }
    printData(client, outcome);
    printStatus(client, outcome);
}

int runSingle(const Client &client, const Outcome &outcome) {
    report(client, outcome, nullptr, outcome.result == 0);
    return outcome.result == 0 ? exitSuccess : exitFailed;
}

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

int explainCode(const Invocation &invocation) {
    const int code = invocation.code;
    // The library's text for 0 is its closing row ("unknown error"); 0 is success.
    const std::string chinese =
        code == 0 || !wantsChinese(invocation) ? std::string() : libraryText(code);
    const std::string english = wantsEnglish(invocation) || code == 0 ? resultMeaning(code) : "";
    if (invocation.json) {
        std::string json = "{\"command\":\"error\",\"result\":" + std::to_string(code);
        if (wantsChinese(invocation))
            json += ",\"text\":" + (code == 0 ? std::string("null") : jsonString(chinese));
        if (wantsEnglish(invocation))
            json += ",\"meaning\":" + jsonString(english);
        std::printf("%s}\n", json.c_str());
        return exitSuccess;
    }
    std::printf("result %d", code);
    for (const std::string &text : {chinese, english}) {
        if (!text.empty())
            std::printf("  %s", text.c_str());
    }
    std::printf("\n");
    return exitSuccess;
}

int listSerialPorts() {
    const std::vector<std::string> ports = listPorts("");
    for (const std::string &port : ports)
        std::printf("%s\n", port.c_str());
    if (ports.empty()) {
        complain("no serial port found");
        return exitFailed;
    }
    return exitSuccess;
}

// The commands that reach the reader, once the port looks usable.
int talkToReader(const Invocation &invocation) {
    std::vector<ScriptEntry> entries;
    if (invocation.command == Command::Script) {
        if (!loadScript(invocation.scriptPath, entries))
            return exitUsage;
        if (entries.empty()) {
            complain("warning: " +
                     (invocation.scriptPath == "-" ? "standard input" : invocation.scriptPath) +
                     " holds no command; nothing was sent");
            return exitSuccess;
        }
    }
    const std::string problem = portProblem(invocation.port);
    if (!problem.empty()) {
        complain(problem);
        return exitPortUnusable;
    }
    catchInterrupt();
    const Client client{invocation, libraryPortName(invocation.port), stdoutIsTerminal()};
    switch (invocation.command) {
    case Command::PowerUp:
        return runSingle(client, powerUp(client));
    case Command::PowerDown:
        return runSingle(client, powerDown(client));
    case Command::Apdu:
        return runSingle(client, sendApdu(client, invocation.apdu));
    default:
        return runScript(client, entries);
    }
}

} // namespace

int main(int argc, char **argv) {
    prepareOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    Invocation invocation;
    std::string error;
    if (!parseCommandLine(args, invocation, error)) {
        complain(error);
        return exitUsage;
    }
    switch (invocation.command) {
    case Command::Help:
        std::fputs(
            replaced(replaced(helpText, "{PORT}", examplePort), "{TRACE}", traceNote).c_str(),
            stdout);
        return exitSuccess;
    case Command::Version:
        std::printf("vurovod %s\n", VUROVOD_VERSION);
        return exitSuccess;
    case Command::Ports:
        return listSerialPorts();
    case Command::Error:
        return explainCode(invocation);
    default:
        return talkToReader(invocation);
    }
}
