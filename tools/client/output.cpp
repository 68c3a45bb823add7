// SPDX-License-Identifier: Apache-2.0
#include "output.h"

#include <cstdio>
#include <vector>

namespace {

const size_t dumpWidth = 16;

// The range is spelled out instead of calling isprint, so the result does not depend on the locale
// and no byte from 0x80 up counts as printable.
bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// A frame's text between STX and ETX as it can be shown on one line.
std::string shownText(const std::string &text) {
    std::string shown;
    for (char c : text) {
        // Through unsigned char, a byte such as 0x90 prints as <90>; a negative char would be
        // widened to an int and give more digits than two.
        const unsigned char byte = static_cast<unsigned char>(c);
        char escaped[8];
        if (byte == 0x02)
            shown += "STX ";
        else if (byte == 0x03)
            shown += " ETX";
        else if (printable(byte))
            shown += c;
        else {
            std::snprintf(escaped, sizeof escaped, "<%02X>", byte);
            shown += escaped;
        }
    }
    return shown;
}

// The character pairs between STX and ETX: hex bytes, or "**" where the
// trace starred out PIN data.
std::vector<std::string> pairsOf(const std::string &frame) {
    // Both ends are searched from outside, so an STX or ETX in the middle stays part of the data.
    // A missing STX starts the cut at the first character, and an ETX that is missing or lies
    // before the start ends it at the last. The loop takes whole pairs only: an odd last character
    // is dropped.
    std::vector<std::string> pairs;
    size_t start = frame.find('\x02');
    size_t end = frame.rfind('\x03');
    start = start == std::string::npos ? 0 : start + 1;
    if (end == std::string::npos || end < start)
        end = frame.size();
    // A reply may carry any byte: none reaches the terminal raw.
    for (size_t i = start; i + 1 < end; i += 2)
        pairs.push_back(escapedText(frame.substr(i, 2)));
    return pairs;
}

// The range is half open and also stops at the end of pairs; an empty range gives "".
std::string joined(const std::vector<std::string> &pairs, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to && i < pairs.size(); ++i)
        text += (i == from ? "" : " ") + pairs[i];
    return text;
}

struct CommandName {
    const char *pair;
    const char *name;
};

const CommandName commandNames[] = {
    {"E1", "power up"}, {"E2", "power down"}, {"E3", "card command"}};

// The comparison is with the text of the pair, so only upper-case digits match, and a starred or
// escaped pair falls through to the unknown command.
std::string commandName(const std::string &pair) {
    for (const CommandName &command : commandNames) {
        if (pair == command.pair)
            return command.name;
    }
    return "unknown command";
}

// LEN K data CHK; a card command's data are slot CLA INS P1 P2 Lc data Le.
std::string describeCommand(const std::vector<std::string> &pairs) {
    if (pairs.size() < 3)
        return "too short to decode";
    // The last pair is the check byte, shown as it stands and not recomputed here.
    const size_t check = pairs.size() - 1;
    std::string text = "LEN " + pairs[0] + "  " + pairs[1] + " " + commandName(pairs[1]);
    // Ten pairs are the least a card command can have: LEN, K, slot, CLA, INS, P1, P2, Lc, Le and
    // CHK. Anything shorter is shown as undivided data, which keeps the fixed indexes below in
    // range.
    if (pairs[1] != "E3" || pairs.size() < 10) {
        text += "  data " + joined(pairs, 2, check);
    } else {
        text += "  slot " + pairs[2] + "  CLA " + pairs[3] + " INS " + pairs[4] + " P1 " +
                pairs[5] + " P2 " + pairs[6] + "  Lc " + pairs[7];
        // With ten pairs check is 9 and pair 8 is Le, so there is no data. With twelve, check is
        // 11, the data are pairs 8 and 9, and Le is pair 10. Lc is only shown; the split follows
        // the number of pairs.
        if (check > 9)
            text += "  data " + joined(pairs, 8, check - 1);
        text += "  Le " + pairs[check - 1];
    }
    return text + "  CHK " + pairs[check];
}

// LEN SW1 SW2 data CHK.
std::string describeReply(const std::vector<std::string> &pairs) {
    // LEN, SW1, SW2 and CHK are the least; data exist only from a fifth pair on.
    if (pairs.size() < 4)
        return "too short to decode";
    const size_t check = pairs.size() - 1;
    std::string text = "LEN " + pairs[0] + "  SW " + pairs[1] + " " + pairs[2];
    if (check > 3)
        text += "  data " + joined(pairs, 3, check);
    return text + "  CHK " + pairs[check];
}

// The count is the trace's own text, not a length measured on the frame.
std::string lengthNote(const std::string &count) {
    return "  (" + count + " bytes)\n";
}

struct Entry {
    std::string frame;
    std::string marker; // " \n Send Data len = " or " \n Receive data len = "
    std::string count;
};

const char noReply[] = "< (no reply frame)\n";
const char refused[] = "    (refused: the check byte or the length is wrong)\n";
const char sendMarker[] = " \n Send Data len = ";
const char receiveMarker[] = " \n Receive data len = ";

// Lets describeTrace match its markers, which hold a bare newline, in a trace with CR LF line
// ends. A CR not followed by a newline is kept, since it may belong to a frame.
std::string withoutCarriageReturns(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i];
    }
    return plain;
}

// The length of the UTF-8 sequence at text[at], with the character it
// encodes in point, or 0 when there is none: a lone or overlong byte, a
// surrogate, a sequence cut short.
size_t utf8Sequence(const std::string &text, size_t at, unsigned long &point) {
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so none of
    // them is taken as a lead byte.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC. A failure
        // on the way leaves point half built, so callers must look at the returned length first.
        point = point << 6 | (next & 0x3F);
    }
    // Indexed by length, the least character that needs that many bytes: E0 80 80 decodes to 0,
    // below 0x800, and is turned down as overlong.
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

// The C1 controls, U+0080 to U+009F: terminals may obey them as they do ESC.
bool isC1Control(unsigned long point) {
    return point >= 0x80 && point < 0xA0;
}

} // namespace

std::string escapedText(const std::string &text) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        unsigned long point = byte;
        size_t sequence =
            byte >= 0x80 ? utf8Sequence(text, at, point) : (printable(byte) ? 1u : 0u);
        // A C1 control is valid UTF-8 but must not pass. With the length set to 0 its bytes are
        // escaped one at a time: C2 85 gives \xC2, then 85, now a lone byte, gives \x85.
        if (isC1Control(point))
            sequence = 0;
        if (sequence == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
            ++at;
            continue;
        }
        shown.append(text, at, sequence);
        at += sequence;
    }
    return shown;
}

std::string commaList(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Spaces stand only between pairs, so n bytes give 3n - 1 characters; formatHexDump counts on that
// width.
std::string formatHex(const unsigned char *bytes, size_t n) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i != 0)
            text += ' ';
        text += pair;
    }
    return text;
}

std::string packedHex(const unsigned char *bytes, size_t n) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string asciiText(const unsigned char *bytes, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += printable(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    return text;
}

std::string formatHexDump(const unsigned char *bytes, size_t n) {
    std::string dump;
    for (size_t line = 0; line < n; line += dumpWidth) {
        const size_t count = n - line < dumpWidth ? n - line : dumpWidth;
        char offset[32];
        std::snprintf(offset, sizeof offset, "%04zX  ", line);
        std::string hex = formatHex(bytes + line, count);
        // Pads a short last row to the 47 columns of a full one so that the text column lines up.
        // For 20 bytes the second row, 0010, has 4 bytes and 11 characters of hex before the
        // padding.
        hex.resize(3 * dumpWidth - 1, ' ');
        dump += offset + hex + "  |" + asciiText(bytes + line, count) + "|\n";
    }
    return dump;
}

std::string jsonString(const std::string &text) {
    std::string json = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        unsigned long point = byte;
        size_t sequence = byte >= 0x80 ? utf8Sequence(text, at, point) : 1;
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += text[at];
        } else if (sequence == 0) {
            // Not UTF-8, which JSON text must be.
            json += "\\uFFFD";
            sequence = 1;
        } else if (point < 0x20 || point == 0x7F || isC1Control(point)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04lX", point);
            json += escaped;
        } else {
            json.append(text, at, sequence);
        }
        at += sequence;
    }
    return json + "\"";
}

// The value goes in as it is and must already be JSON; only the name is quoted here. A name added
// twice appears twice.
JsonObject &JsonObject::member(const char *name, const std::string &json) {
    members_ += (members_.empty() ? "" : ",") + jsonString(name) + ":" + json;
    return *this;
}

JsonObject &JsonObject::text(const char *name, const std::string &value) {
    return member(name, jsonString(value));
}

JsonObject &JsonObject::number(const char *name, long long value) {
    return member(name, std::to_string(value));
}

JsonObject &JsonObject::boolean(const char *name, bool value) {
    return member(name, value ? "true" : "false");
}

JsonObject &JsonObject::null(const char *name) {
    return member(name, "null");
}

std::string JsonObject::line() const {
    return "{" + members_ + "}";
}

// Walks the trace entry by entry, each a frame, a marker and a count. Whether a command was
// answered or a reply accepted shows only in what follows, so those notes are written when the
// next entry, or the end, is reached.
std::string describeTrace(const std::string &traced) {
    const std::string text = withoutCarriageReturns(traced);
    std::string out;
    // What the entry read last leaves open: a command with no reply yet, or a
    // reply not yet accepted.
    bool awaitingReply = false;
    bool awaitingAcceptance = false;
    size_t at = 0;
    while (at < text.size()) {
        // These lines stand between entries and must be consumed first, or they would become the
        // start of the next frame. Only "rec over" accepts the reply before it; a "readersw=" line
        // leaves the state alone.
        const bool accepted = text.compare(at, 8, "rec over") == 0;
        if (accepted || text.compare(at, 9, "readersw=") == 0) {
            awaitingAcceptance = awaitingAcceptance && !accepted;
            const size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end + 1;
            continue;
        }
        const size_t send = text.find(sendMarker, at);
        const size_t receive = text.find(receiveMarker, at);
        if (send == std::string::npos && receive == std::string::npos)
            break;
        // npos is the largest size_t, so a marker that is not found loses to the one that is.
        const bool isSend = send < receive;
        if (awaitingAcceptance)
            out += refused;
        if (awaitingReply && isSend)
            out += noReply;
        const size_t marker = isSend ? send : receive;
        const std::string frame = text.substr(at, marker - at);
        // sizeof counts the terminating NUL, hence the - 1.
        const size_t countStart = marker + (isSend ? sizeof sendMarker : sizeof receiveMarker) - 1;
        const size_t countEnd = text.find(" \n", countStart);
        const std::string count = escapedText(text.substr(
            countStart, countEnd == std::string::npos ? std::string::npos : countEnd - countStart));
        // Steps over the space and newline after the count; without them this is the last entry.
        at = countEnd == std::string::npos ? text.size() : countEnd + 2;
        const std::vector<std::string> pairs = pairsOf(frame);
        out += (isSend ? "> " : "< ") + shownText(frame) + lengthNote(count);
        out += "    " + (isSend ? describeCommand(pairs) : describeReply(pairs)) + "\n";
        // The two flags are never set together: a command waits for a reply, a reply for its
        // acceptance. A command followed by another command therefore gets the no-reply note.
        awaitingReply = isSend;
        awaitingAcceptance = !isSend;
    }
    if (awaitingAcceptance)
        out += refused;
    if (awaitingReply)
        out += noReply;
    return out;
}
