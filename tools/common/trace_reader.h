// SPDX-License-Identifier: Apache-2.0
// The library's trace read back as exchanges (the client's `vurovod trace`,
// the emulator's --replay): each command with the reply it got, or none, and
// every line that belongs to no entry.
#ifndef VUROVOD_TOOLS_COMMON_TRACE_READER_H
#define VUROVOD_TOOLS_COMMON_TRACE_READER_H

#include <istream>
#include <string>
#include <vector>

// One exchange: the command frame the library sent and what came back, each
// as the trace shows it, from STX to ETX: hex text, with "**" where the trace
// starred out PIN data and \xNN for a byte a frame never holds.
struct TracedExchange {
    size_t line = 0;          // of the command's entry
    std::string commandFrame; // LEN K data CHK
    enum class Reply { None, Refused, Accepted } reply = Reply::None;
    std::string replyFrame;   // LEN SW1 SW2 data CHK, where a reply came
    bool statusGiven = false; // the trace's status entry
    unsigned char status[2] = {0, 0};
};

// A line that is no part of an entry the library writes (a torn entry,
// another program's text), named with its number and skipped.
struct SkippedLine {
    size_t line = 0;
    std::string text;
};

// Reads the whole trace, CR LF or LF; calls back for each exchange and each
// skipped line in the order they come, so that a trace of any size takes the
// memory of one exchange.
class TraceReader {
  public:
    explicit TraceReader(std::istream &in) : in_(in) {}
    enum class Item { Exchange, Skipped, End };
    Item next(TracedExchange &exchange, SkippedLine &skipped);

  private:
    struct Line {
        size_t number = 0;
        std::string text;
    };
    bool readLine(Line &line);
    void unread(const Line &line) { unread_.push_back(line); }
    std::istream &in_;
    size_t lineNumber_ = 0;
    std::vector<Line> unread_; // the last one is read first
};

#endif
