// SPDX-License-Identifier: Apache-2.0
#include "trace_reader.h"

#include <cstdio>

namespace {

const char sendEntry[] = " Send Data len = ";
const char receiveEntry[] = " Receive data len = ";
const char acceptedEntry[] = "rec over";
const char statusEntry[] = "readersw= 0 sw1=";

// A frame's line: STX, the frame's text, ETX and the space the entry's
// format puts after it.
bool isFrameLine(const std::string &line) {
    return line.size() >= 3 && line[0] == '\x02' && line.compare(line.size() - 2, 2, "\x03 ") == 0;
}

// " Send Data len = 10 ": the entry's words, a count and a space.
bool isLengthLine(const std::string &line, const char *entry) {
    const std::string words(entry);
    if (line.size() < words.size() + 2 || line.compare(0, words.size(), words) != 0 ||
        line.back() != ' ')
        return false;
    for (size_t i = words.size(); i + 1 < line.size(); ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

// "readersw= 0 sw1=6a sw2=82 ".
bool readStatusLine(const std::string &line, unsigned char status[2]) {
    unsigned sw1 = 0;
    unsigned sw2 = 0;
    char end = 0;
    if (line.compare(0, sizeof statusEntry - 1, statusEntry) != 0 ||
        std::sscanf(line.c_str(), "readersw= 0 sw1=%2x sw2=%2x%c", &sw1, &sw2, &end) != 3 ||
        end != ' ')
        return false;
    status[0] = static_cast<unsigned char>(sw1);
    status[1] = static_cast<unsigned char>(sw2);
    return true;
}

} // namespace

bool TraceReader::readLine(Line &line) {
    if (!unread_.empty()) {
        line = unread_.back();
        unread_.pop_back();
        return true;
    }
    if (!std::getline(in_, line.text))
        return false;
    line.number = ++lineNumber_;
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    return true;
}

TraceReader::Item TraceReader::next(TracedExchange &exchange, SkippedLine &skipped) {
    Line frame;
    if (!readLine(frame))
        return Item::End;
    Line length;
    const bool command = isFrameLine(frame.text);
    if (!command || !readLine(length) || !isLengthLine(length.text, sendEntry)) {
        // The line after a lone frame line is read again on its own.
        if (command && length.number != 0)
            unread(length);
        skipped = SkippedLine{frame.number, frame.text};
        return Item::Skipped;
    }
    exchange = TracedExchange{};
    exchange.line = frame.number;
    exchange.commandFrame = frame.text.substr(0, frame.text.size() - 1);
    // What follows the command: its reply's entry, the reply accepted, its
    // status word. Whatever else comes is left for the next call.
    Line reply;
    if (!readLine(reply))
        return Item::Exchange;
    Line count;
    if (!isFrameLine(reply.text) || !readLine(count) || !isLengthLine(count.text, receiveEntry)) {
        if (count.number != 0)
            unread(count);
        unread(reply);
        return Item::Exchange;
    }
    exchange.reply = TracedExchange::Reply::Refused;
    exchange.replyFrame = reply.text.substr(0, reply.text.size() - 1);
    Line accepted;
    if (!readLine(accepted))
        return Item::Exchange;
    if (accepted.text != acceptedEntry) {
        unread(accepted);
        return Item::Exchange;
    }
    exchange.reply = TracedExchange::Reply::Accepted;
    Line status;
    if (!readLine(status))
        return Item::Exchange;
    if (!readStatusLine(status.text, exchange.status)) {
        unread(status);
        return Item::Exchange;
    }
    exchange.statusGiven = true;
    return Item::Exchange;
}
