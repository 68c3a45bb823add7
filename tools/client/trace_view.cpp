// SPDX-License-Identifier: Apache-2.0
#include "trace_view.h"

#include <cstdio>
#include <vector>

#include "terminal_text.h"

namespace {

// Turns trace text into lines a person can read. describeTrace walks the text once and finds each
// frame by the length marker that follows it. shownFrame gives the frame as it came, while
// framePairs splits it for describeCommand or describeReply. A missing or refused reply shows only
// in what follows, so two flags carry that question to the next entry or to the end of the text.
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
// Kept as arrays, because describeTrace takes their length with sizeof.
const char sendMarker[] = " \n Send Data len = ";
const char receiveMarker[] = " \n Receive data len = ";

// Drops a carriage return only before a newline, so that the markers also match in a trace with
// Windows line ends. One standing alone may be a byte of a reply and is kept.
std::string withoutCarriageReturns(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i];
    }
    return plain;
}

// Puts a space between pairs, "3F 00", and stops at the end of the list if the range runs past it.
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

std::string commandName(const std::string &pair) {
    for (const CommandName &command : commandNames) {
        if (pair == command.pair)
            return command.name;
    }
    return "unknown command";
}

} // namespace

// A frame's text between STX and ETX as it can be shown on one line.
std::string shownFrame(const std::string &text) {
    // STX and ETX are spelled out and other unprintable bytes become <HH>: the bytes 02 39 30 03
    // are shown as "STX 90 ETX".
    std::string shown;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        char escaped[8];
        if (byte == 0x02)
            shown += "STX ";
        else if (byte == 0x03)
            shown += " ETX";
        else if (printableAscii(byte))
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
std::vector<std::string> framePairs(const std::string &frame) {
    std::vector<std::string> pairs;
    size_t start = frame.find('\x02');
    // The last ETX is taken, since a reply may carry the byte 0x03 among its data.
    size_t end = frame.rfind('\x03');
    start = start == std::string::npos ? 0 : start + 1;
    // A frame without STX is read from its beginning, and one without ETX, or with ETX only before
    // STX, to its end. A single character left over after the last pair is dropped.
    if (end == std::string::npos || end < start)
        end = frame.size();
    // A reply may carry any byte: none reaches the terminal raw.
    for (size_t i = start; i + 1 < end; i += 2)
        pairs.push_back(escapedText(frame.substr(i, 2)));
    return pairs;
}

// LEN K data CHK; a card command's data are slot CLA INS P1 P2 Lc data Le.
std::string describeCommand(const std::vector<std::string> &pairs) {
    // LEN, K and CHK have to be there, since pairs 0 and 1 and the last one are read without
    // further tests.
    if (pairs.size() < 3)
        return "too short to decode";
    const size_t check = pairs.size() - 1;
    std::string text = "LEN " + pairs[0] + "  " + pairs[1] + " " + commandName(pairs[1]);
    // Ten pairs are the shortest card command with all its fields: LEN K slot CLA INS P1 P2 Lc Le
    // CHK. Anything shorter, or another K, is shown as plain data so that no field is read out of
    // place.
    if (pairs[1] != "E3" || pairs.size() < 10) {
        text += "  data " + joined(pairs, 2, check);
    } else {
        text += "  slot " + pairs[2] + "  CLA " + pairs[3] + " INS " + pairs[4] + " P1 " +
                pairs[5] + " P2 " + pairs[6] + "  Lc " + pairs[7];
        // With ten pairs check is 9 and pair 8 is Le, so there are no data. With twelve, check is
        // 11: pairs 8 and 9 are data and pair 10 is Le.
        if (check > 9)
            text += "  data " + joined(pairs, 8, check - 1);
        text += "  Le " + pairs[check - 1];
    }
    return text + "  CHK " + pairs[check];
}

// LEN SW1 SW2 data CHK.
std::string describeReply(const std::vector<std::string> &pairs) {
    if (pairs.size() < 4)
        return "too short to decode";
    const size_t check = pairs.size() - 1;
    std::string text = "LEN " + pairs[0] + "  SW " + pairs[1] + " " + pairs[2];
    // Four pairs are LEN SW1 SW2 CHK, where check is 3 and there are no data to show.
    if (check > 3)
        text += "  data " + joined(pairs, 3, check);
    return text + "  CHK " + pairs[check];
}

std::string describeTrace(const std::string &traced) {
    const std::string text = withoutCarriageReturns(traced);
    std::string out;
    // What the entry read last leaves open: a command with no reply yet, or a
    // reply not yet accepted.
    bool awaitingReply = false;
    bool awaitingAcceptance = false;
    size_t at = 0;
    while (at < text.size()) {
        // at stands at the start of an entry here, as each pass moves it beyond what was read.
        // "rec over" accepts the reply before it; a "readersw=" line is passed over and leaves the
        // flag as it was.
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
        // A marker that is not found is npos, the largest value, so the comparison also holds when
        // only one of the two is left.
        const bool isSend = send < receive;
        // Written before the new entry, so that each remark stands under the frame it belongs to.
        // A command still waiting gets its remark only if another command follows, because a
        // receive entry is its reply.
        if (awaitingAcceptance)
            out += refused;
        if (awaitingReply && isSend)
            out += noReply;
        const size_t marker = isSend ? send : receive;
        const std::string frame = text.substr(at, marker - at);
        // sizeof counts the closing NUL, hence the 1 taken off.
        const size_t countStart = marker + (isSend ? sizeof sendMarker : sizeof receiveMarker) - 1;
        const size_t countEnd = text.find(" \n", countStart);
        const std::string count = escapedText(text.substr(
            countStart, countEnd == std::string::npos ? std::string::npos : countEnd - countStart));
        // A count cut off by the end of the text is taken as far as it goes, and the loop then
        // ends.
        at = countEnd == std::string::npos ? text.size() : countEnd + 2;
        const std::vector<std::string> pairs = framePairs(frame);
        out += (isSend ? "> " : "< ") + shownFrame(frame) + lengthNote(count);
        out += "    " + (isSend ? describeCommand(pairs) : describeReply(pairs)) + "\n";
        awaitingReply = isSend;
        awaitingAcceptance = !isSend;
    }
    // The text can end with a question still open. At most one flag is set, since each entry sets
    // one and clears the other.
    if (awaitingAcceptance)
        out += refused;
    if (awaitingReply)
        out += noReply;
    return out;
}
