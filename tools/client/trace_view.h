// SPDX-License-Identifier: Apache-2.0
// The frames of an exchange as the trace recorded them, for -v.
#ifndef VUROVOD_TOOLS_CLIENT_TRACE_VIEW_H
#define VUROVOD_TOOLS_CLIENT_TRACE_VIEW_H

#include <string>
#include <vector>

// A frame's text on one line: "STX 02900092 ETX", other controls as <HH>.
std::string shownFrame(const std::string &text);

// The character pairs of a frame between STX and ETX, as the trace shows
// them: hex bytes, or "**" where the trace starred out PIN data; escaped for
// a terminal.
std::vector<std::string> framePairs(const std::string &frame);

// A command frame's pairs decoded: "LEN 0A  E3 card command  slot 00  CLA 00
// INS A4 P1 00 P2 00  Lc 02  data 3F 00  Le 00  CHK 70".
std::string describeCommand(const std::vector<std::string> &pairs);

// A reply frame's pairs decoded: "LEN 02  SW 90 00  CHK 92".
std::string describeReply(const std::vector<std::string> &pairs);

// The frames of one exchange, decoded, from the trace entries the exchange
// appended (text as the file holds it, CR LF or LF). One line per frame and
// one per decoded frame, each ending in a newline. PIN data stay starred as
// the trace has them.
std::string describeTrace(const std::string &text);

#endif
