// SPDX-License-Identifier: Apache-2.0
// How the client lays out what it shows: hex dumps, JSON and the frames of
// an exchange as the trace recorded them.
#ifndef VUROVOD_TOOLS_CLIENT_OUTPUT_H
#define VUROVOD_TOOLS_CLIENT_OUTPUT_H

#include <cstddef>
#include <string>
#include <vector>

// "3B 02 14": upper-case hex, one space between bytes.
std::string formatHex(const unsigned char *bytes, size_t n);

// "3B0214": upper-case hex, no spaces.
std::string packedHex(const unsigned char *bytes, size_t n);

// Sixteen bytes a line: the offset, the bytes in hex and, between bars, the
// printable ones as ASCII (others as '.').
std::string formatHexDump(const unsigned char *bytes, size_t n);

// The bytes as text where they are printable ASCII, '.' elsewhere.
std::string asciiText(const unsigned char *bytes, size_t n);

// Text from outside (a script line, a process's name, bytes from the reader)
// as it may reach a terminal: control characters, C1 controls and bytes that
// are not UTF-8 become \xHH, so that none can move the cursor, retitle the
// window or reset the terminal.
std::string escapedText(const std::string &text);

// "a, b, c".
std::string commaList(const std::vector<std::string> &items);

// text as a JSON string, quotes included. UTF-8 passes through, but for the
// controls (C0, DEL and C1), which are written \u00XX; a byte that is not
// UTF-8 becomes \uFFFD, the replacement character.
std::string jsonString(const std::string &text);

// One JSON object on one line, its members in the order they are added.
class JsonObject {
  public:
    JsonObject &text(const char *name, const std::string &value);
    JsonObject &number(const char *name, long long value);
    JsonObject &boolean(const char *name, bool value);
    JsonObject &null(const char *name);
    // "{...}" without a newline.
    std::string line() const;

  private:
    JsonObject &member(const char *name, const std::string &json);
    std::string members_;
};

// The frames of one exchange, decoded, from the trace entries the exchange
// appended (text as the file holds it, CR LF or LF). One line per frame and
// one per decoded frame, each ending in a newline. PIN data stay starred as
// the trace has them.
std::string describeTrace(const std::string &text);

#endif
