// SPDX-License-Identifier: Apache-2.0
#include "trace_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "command_line.h"
#include "complaints.h"
#include "json.h"
#include "meanings.h"
#include "terminal_text.h"
#include "trace_path.h"
#include "trace_view.h"

namespace {

// The pairs from..to-1 run together: "00A40000".
std::string packed(const std::vector<std::string> &pairs, size_t from, size_t to) {
    // An end beyond the list is cut to its size, and a range that is empty or reversed gives an
    // empty string.
    std::string text;
    for (size_t i = from; i < to && i < pairs.size(); ++i)
        text += pairs[i];
    return text;
}

// Two bytes become four upper-case digits, 0x90 0x00 giving "9000".
std::string statusText(const unsigned char status[2]) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", status[0], status[1]);
    return text;
}

// The words used for "reply" in the JSON output. The last return serves only a value outside the
// enumeration.
const char *replyName(TracedExchange::Reply reply) {
    switch (reply) {
    case TracedExchange::Reply::None:
        return "none";
    case TracedExchange::Reply::Refused:
        return "refused";
    case TracedExchange::Reply::Accepted:
        return "accepted";
    }
    return "none";
}

const char noReply[] =
    "no reply: the reader did not answer in time, or broke off (result -2 or -3)";
const char refusedReply[] = "refused: the check byte or the length is wrong (result -11 or -12)";
const char noStatus[] = "no status entry: the trace ends, or the entry was torn";

// "power-up", "power-down", "apdu", or "unknown", by the command's K.
std::string kindOf(const std::vector<std::string> &command) {
    // Pair 0 is the length and pair 1 is K, so a frame with fewer than two pairs has no K to look
    // at.
    if (command.size() < 2)
        return "unknown";
    if (command[1] == "E1")
        return "power-up";
    if (command[1] == "E2")
        return "power-down";
    if (command[1] == "E3")
        return "apdu";
    return "unknown";
}

// Only an accepted reply with status 9000 counts. The status bytes are looked at only once
// statusGiven holds. Any other status, a missing one and a refused or absent reply all count as
// failed for the failedOnly filter.
bool isSuccess(const TracedExchange &exchange) {
    return exchange.reply == TracedExchange::Reply::Accepted && exchange.statusGiven &&
           exchange.status[0] == 0x90 && exchange.status[1] == 0x00;
}

// Whether the filter shows the exchange.
bool traceFilterMatches(const TraceFilter &filter, const TracedExchange &exchange) {
    // The conditions add up: an exchange has to pass each one that is set. One without a status
    // never passes a status filter, but it does pass failedOnly.
    if (!filter.kind.empty() && filter.kind != kindOf(framePairs(exchange.commandFrame)))
        return false;
    if (filter.status.given &&
        (!exchange.statusGiven || !statusMatches(filter.status, exchange.status)))
        return false;
    return !filter.failedOnly || !isSuccess(exchange);
}

} // namespace

std::string describeExchange(const TracedExchange &exchange) {
    const std::vector<std::string> command = framePairs(exchange.commandFrame);
    std::string text = "line " + std::to_string(exchange.line) + "  " + kindOf(command) + "\n";
    text += "  > " + describeCommand(command) + "\n";
    // How far the text goes depends on the reply. With none it ends after the command; a refused
    // frame is shown as it came, because its fields cannot be relied on; only an accepted one is
    // decoded and followed by its status.
    switch (exchange.reply) {
    case TracedExchange::Reply::None:
        return text + "  < " + noReply + "\n";
    case TracedExchange::Reply::Refused:
        return text + "  < " + shownFrame(exchange.replyFrame) + "  " + refusedReply + "\n";
    case TracedExchange::Reply::Accepted:
        break;
    }
    text += "  < " + describeReply(framePairs(exchange.replyFrame)) + "\n";
    if (!exchange.statusGiven)
        return text + "  " + noStatus + "\n";
    return text + "  SW " + statusText(exchange.status) + "  " +
           statusWordMeaning(exchange.status[0], exchange.status[1]) + "\n";
}

std::string exchangeJson(const TracedExchange &exchange) {
    JsonObject json;
    const std::vector<std::string> command = framePairs(exchange.commandFrame);
    const std::string kind = kindOf(command);
    json.number("line", static_cast<long long>(exchange.line)).text("kind", kind);
    json.text("command", packed(command, 0, command.size()));
    // Four pairs are the least that hold LEN, K, slot and CHK. With three, pair 2 would be the
    // check byte.
    if (command.size() >= 4)
        json.text("slot", command[2]);
    // The card command lies between the slot and the check byte. In the nine pairs LEN E3 00 00 84
    // 00 00 08 CHK it is pairs 3 to 7, "0084000008".
    if (kind == "apdu" && command.size() >= 4)
        json.text("apdu", packed(command, 3, command.size() - 1));
    json.text("reply", replyName(exchange.reply));
    if (exchange.reply == TracedExchange::Reply::Refused)
        json.text("reply_text", exchange.replyFrame);
    if (exchange.reply == TracedExchange::Reply::Accepted) {
        const std::vector<std::string> answer = framePairs(exchange.replyFrame);
        json.text("answer", packed(answer, 0, answer.size()));
        // Data start after LEN SW1 SW2 and stop before CHK: six pairs LEN 90 00 6F 10 CHK give
        // "6F10", while four pairs hold no data and give an empty string.
        json.text("data", answer.size() > 4 ? packed(answer, 3, answer.size() - 1) : "");
    }
    // Tested apart from the reply, so "sw" is present in each object and is null where the trace
    // has no status entry.
    if (exchange.statusGiven)
        json.text("sw", statusText(exchange.status))
            .text("meaning", statusWordMeaning(exchange.status[0], exchange.status[1]));
    else
        json.null("sw");
    return json.line();
}

// The line is escaped here because it goes to a terminal; skippedJson hands the text to JsonObject
// as it was read.
std::string describeSkipped(const SkippedLine &skipped) {
    return "line " + std::to_string(skipped.line) +
           "  skipped: no entry of the library's: " + escapedText(skipped.text) + "\n";
}

std::string skippedJson(const SkippedLine &skipped) {
    return JsonObject()
        .number("line", static_cast<long long>(skipped.line))
        .text("skipped", skipped.text)
        .line();
}

int showTrace(const std::string &given, const TraceFilter &filter, bool json) {
    const std::string path = given.empty() ? traceFilePath() : given;
    // Binary mode keeps the bytes as they are in the file. In text mode Windows would change line
    // ends and take a 0x1A byte for the end of the file.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        complain("cannot read the trace '" + path + "': " + std::strerror(errno));
        return exitFailed;
    }
    TraceReader reader(file);
    TracedExchange exchange;
    SkippedLine skipped;
    for (;;) {
        // Both objects are reused for each item, and the returned kind tells which of them to use.
        const TraceReader::Item item = reader.next(exchange, skipped);
        if (item == TraceReader::Item::End)
            break;
        // Skipped lines are shown whatever the filter asks for. The JSON texts get their newline
        // here, while the describe functions end their own lines.
        if (item == TraceReader::Item::Skipped)
            std::fputs((json ? skippedJson(skipped) + "\n" : describeSkipped(skipped)).c_str(),
                       stdout);
        else if (traceFilterMatches(filter, exchange))
            std::fputs((json ? exchangeJson(exchange) + "\n" : describeExchange(exchange)).c_str(),
                       stdout);
    }
    return exitSuccess;
}
