// SPDX-License-Identifier: Apache-2.0
#include "calls.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "atr.h"
#include "complaints.h"
#include "console.h"
#include "hex_text.h"
#include "port_diagnosis.h"
#include "status/status_rows.h"
#include "terminal_text.h"
#include "transfer.h"
#include "text.h"
#include "trace_path.h"
#include "trace_view.h"
#include "link/network/port_name.h"
#include "vurovod.h"

namespace {

// How long the reader may keep the client waiting before the notice. The
// tests set VUROVOD_NOTICE_MS to see the notice without waiting 2 s.
int noticeDelayMs() {
    const char *setting = std::getenv("VUROVOD_NOTICE_MS");
    if (setting == nullptr || *setting == '\0')
        return 2000;
    return std::atoi(setting);
}

// The text the library gave for the result of the last call, where the call
// ran: a bounded call runs in a child process, whose status message this
// process never sees.
struct CallText {
    bool known = false;
    int result = 0;
    std::string text;
};
CallText lastCallText;

void errorInfo(int result, char (&text)[128]) {
    if (lastCallText.known && lastCallText.result == result) {
        std::snprintf(text, sizeof text, "%s", lastCallText.text.c_str());
        return;
    }
    zelkGetErrorInfo(result, text);
}

// A reply that passed its checks delivers its data and status word even when
// the status word is not success.
bool replyDelivered(int result) {
    return VUROVOD_HAS_REPLY(result);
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
    if (outcome.stopped != Stop::None)
        return;
    if (outcome.result == 0) {
        outcome.hasStatus = true;
        outcome.status[0] = 0x90;
        outcome.status[1] = 0x00;
        return;
    }
    if (!outcome.delivered)
        return; // a failed reply: the text is the code's, not a status word's
    char text[128] = "";
    errorInfo(outcome.result, text);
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
    std::fprintf(stderr, "vurovod: %s on %s\n", command, escapedText(client.port).c_str());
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

// Brackets one call of the library: the waiting notice and, with -v, its
// frames. With --timeout, or in a session where Ctrl-C stops an exchange, the
// call is bounded: it runs in a child process and fills in the answer parts
// there. Otherwise it runs here, as any host calls the library.
Bounded callLibrary(const Client &client, const char *command, const std::function<int()> &call,
                    const std::vector<AnswerPart> &answer) {
    std::fflush(stdout); // Ctrl-C ends the client without flushing
    const std::string trace = traceFilePath();
    const long long before = client.invocation.verbose ? fileSize(trace) : 0;
    const int timeoutMs = client.invocation.timeoutMs;
    // The notice's "up to 300 s for each byte" is the library's own bound,
    // not the one the user set.
    if (timeoutMs == 0)
        startWaitingNotice(escapedText(client.invocation.port), noticeDelayMs());
    Bounded called;
    if (timeoutMs > 0 || client.session) {
        called = boundedCall(client.port, timeoutMs, client.session, call, answer);
    } else {
        called.result = call();
    }
    stopWaitingNotice();
    lastCallText.known = called.stop == Stop::None && (timeoutMs > 0 || client.session);
    lastCallText.result = called.result;
    lastCallText.text = called.text;
    if (client.invocation.verbose)
        showFrames(client, command, trace.empty() ? std::string() : fileTail(trace, before));
    if (called.stop == Stop::TimedOut)
        complain(timedOutText(escapedText(client.invocation.port), timeoutMs));
    else if (called.stop == Stop::Interrupted)
        complain("stopped by Ctrl-C; the card may have carried the command out");
    return called;
}

} // namespace

bool portUsable(const Invocation &invocation) {
    // A network port has no device here to look at: the call itself tells.
    if (networkKindOf(invocation.port.c_str()) != NetworkKind::None)
        return true;
    const std::string problem = portProblem(invocation.port);
    if (!problem.empty()) {
        complain(problem);
        return false;
    }
    // The port gives each byte to one reader: whatever another program reads
    // of a reply never reaches the library, which then waits in vain.
    const std::vector<std::string> openers = otherOpeners(invocation.port);
    if (openers.empty())
        return true;
    const std::string shared = invocation.port + " is also open in " + commaList(openers) +
                               "; replies it reads are lost to vurovod";
    if (invocation.force) {
        complain("warning: " + shared + " (--force given: going on)");
        return true;
    }
    complain(shared + ": close it, or give --force to go on anyway");
    return false;
}

std::string libraryText(int result) {
    char text[128] = "";
    errorInfo(result, text);
    return utf8FromGb2312(text);
}

std::vector<unsigned char> apduBytes(const Apdu &apdu) {
    if (!apdu.bytes.empty())
        return apdu.bytes;
    std::vector<unsigned char> bytes = {apdu.cla, apdu.ins, apdu.p1, apdu.p2};
    if (!apdu.data.empty()) {
        bytes.push_back(static_cast<unsigned char>(apdu.data.size()));
        bytes.insert(bytes.end(), apdu.data.begin(), apdu.data.end());
    }
    if (apdu.leGiven)
        bytes.push_back(apdu.le);
    return bytes;
}

bool succeeded(const Outcome &outcome) {
    return outcome.result == 0 && outcome.problem.empty() && outcome.stopped == Stop::None;
}

Outcome powerUp(const Client &client) {
    Outcome outcome;
    outcome.command = "power-up";
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE] = {};
    uint32_t atrLength = 0;
    const Bounded called = callLibrary(client, outcome.command,
                                       [&] {
                                           return vuroVodPowerUp(client.invocation.slot, atr,
                                                                 &atrLength, client.port.c_str());
                                       },
                                       {{atr, sizeof atr}, {&atrLength, sizeof atrLength}});
    outcome.result = called.result;
    outcome.stopped = called.stop;
    outcome.delivered = called.stop == Stop::None && replyDelivered(outcome.result);
    if (outcome.delivered)
        outcome.data.assign(atr, atr + (atrLength < sizeof atr ? atrLength : sizeof atr));
    statusFromMessage(outcome);
    // A line out of step can answer a power-up with another command's reply.
    if (outcome.delivered && outcome.result == 0 &&
        iso7816::atrProblem(outcome.data.data(), outcome.data.size()) !=
            iso7816::AtrProblem::None) {
        char why[96];
        iso7816::describeAtrProblem(outcome.data.data(), outcome.data.size(), why, sizeof why);
        outcome.problem = std::string("the answer to power-up is no answer to reset (") + why +
                          "): the line may be out of step with the reader; power up again";
    }
    return outcome;
}

Outcome powerDown(const Client &client) {
    Outcome outcome;
    outcome.command = "power-down";
    const Bounded called = callLibrary(
        client, outcome.command,
        [&] { return vuroVodPowerDown(client.invocation.slot, client.port.c_str()); }, {});
    outcome.result = called.result;
    outcome.stopped = called.stop;
    outcome.delivered = called.stop == Stop::None && replyDelivered(outcome.result);
    statusFromMessage(outcome);
    return outcome;
}

std::string notPoweredHint(const Outcome &outcome, const std::string &port) {
    if (!outcome.hasStatus ||
        !status_rows::means(outcome.status[0], outcome.status[1], "card not powered"))
        return std::string();
    return "power the card up first (vurovod -p " + escapedText(port) + " power-up)";
}

namespace {

// The frames of one APDU, and whether a call was stopped (--timeout, Ctrl-C).
struct Frames {
    const Client &client;
    Stop stop;
};

// Sends one frame of an APDU: one call of the library, shown and bounded as
// any other. A stopped call ends the APDU.
bool sendFrame(void *context, const iso7816::Frame &frame, iso7816::FrameReply *reply) {
    Frames &frames = *static_cast<Frames *>(context);
    const Client &client = frames.client;
    unsigned char length = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE] = {};
    const unsigned char noData = 0;
    const Bounded called = callLibrary(
        client, "apdu",
        [&] {
            return vuroVodCommunication(client.invocation.slot, frame.cla, frame.ins, frame.p1,
                                        frame.p2, frame.lc, frame.lc > 0 ? frame.data : &noData,
                                        frame.le, reply->data, &length, status,
                                        client.port.c_str());
        },
        {{reply->data, sizeof reply->data}, {&length, sizeof length}, {status, sizeof status}});
    reply->result = called.result;
    frames.stop = called.stop;
    reply->length = length;
    reply->sw[0] = status[0];
    reply->sw[1] = status[1];
    return called.stop == Stop::None;
}

} // namespace

Outcome sendApdu(const Client &client, const Apdu &apdu) {
    Outcome outcome;
    outcome.command = "apdu";
    const std::vector<unsigned char> bytes = apduBytes(apdu);
    outcome.sent = packedHex(bytes.data(), bytes.size());
    const iso7816::TransferOptions options{client.invocation.getResponse,
                                           client.invocation.chaining};
    std::vector<unsigned char> answer(iso7816::maxJoined);
    Frames frames{client, Stop::None};
    const iso7816::TransferOutcome carried = iso7816::transferApdu(
        bytes.data(), bytes.size(), options, sendFrame, &frames, answer.data(), answer.size());
    outcome.result = carried.result;
    outcome.stopped = frames.stop;
    outcome.delivered =
        carried.problem == iso7816::TransferProblem::None && replyDelivered(carried.result);
    if (outcome.delivered) {
        outcome.data.assign(answer.begin(), answer.begin() + static_cast<long>(carried.length));
        outcome.hasStatus = true;
        outcome.status[0] = carried.sw[0];
        outcome.status[1] = carried.sw[1];
    } else if (carried.problem != iso7816::TransferProblem::NoReply &&
               carried.problem != iso7816::TransferProblem::Stopped) {
        // The card answered, but no answer can be handed over: never a cut one.
        char why[160];
        iso7816::describeTransferProblem(carried, why, sizeof why);
        outcome.problem = std::string("no answer: ") + why;
    }
    return outcome;
}
