// SPDX-License-Identifier: Apache-2.0
#include "replay.h"

#include <fstream>

#include "arguments.h"
#include "trace_reader.h"

namespace sim {

namespace {

// The frame's bytes as the trace shows them, with \xNN undone: the trace
// writes every byte a frame never holds that way (a backslash too).
std::string unescaped(const std::string &shown) {
    std::string bytes;
    for (size_t i = 0; i < shown.size(); ++i) {
        // Both digits must be there and be hex; anything else is copied as it stands. "\x5C" gives
        // 5 * 16 + 12 = 92, a backslash.
        if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size() &&
            arguments::anyCaseHexValue(shown[i + 2]) >= 0 &&
            arguments::anyCaseHexValue(shown[i + 3]) >= 0) {
            bytes += static_cast<char>(arguments::anyCaseHexValue(shown[i + 2]) * 16 +
                                       arguments::anyCaseHexValue(shown[i + 3]));
            i += 3;
        } else {
            bytes += shown[i];
        }
    }
    return bytes;
}

const char hexDigits[] = "0123456789ABCDEF";

// A reply whose PIN data the trace starred: its starred pairs stand for 00,
// and a starred check byte is made anew, so that the frame passes as it did.
std::string unstarred(const std::string &frame) {
    if (frame.find('*') == std::string::npos || frame.size() < 4)
        return frame;
    std::string text = frame.substr(1, frame.size() - 2);
    // The XOR of the pairs before the last. In "12**34**" the first starred pair becomes 00, the
    // check runs 12, 12, 26 (hex), and the last pair becomes "26".
    unsigned check = 0;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const bool last = i + 2 >= text.size();
        if (text.compare(i, 2, "**") == 0) {
            const unsigned value = last ? check : 0;
            text[i] = hexDigits[value >> 4];
            text[i + 1] = hexDigits[value & 0x0F];
        }
        const int high = arguments::anyCaseHexValue(text[i]);
        const int low = arguments::anyCaseHexValue(text[i + 1]);
        // Taken after the stars are replaced, so a starred pair counts as 00; a pair that is not
        // hex is left out.
        if (!last && high >= 0 && low >= 0)
            check ^= static_cast<unsigned>(high * 16 + low);
    }
    return frame.substr(0, 1) + text + frame.substr(frame.size() - 1);
}

bool sameCommand(const std::string &recorded, const std::string &command) {
    // Each star stands for exactly one character, so a recorded "12**" matches "1256" but not
    // "125678".
    if (recorded.size() != command.size())
        return false;
    for (size_t i = 0; i < recorded.size(); ++i)
        if (recorded[i] != '*' && recorded[i] != command[i])
            return false;
    return true;
}

} // namespace

bool loadReplay(const std::string &path, Replay *replay, std::string *error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the trace to replay, " + path;
        return false;
    }
    replay->path = path;
    TraceReader reader(file);
    TracedExchange exchange;
    SkippedLine skipped;
    for (TraceReader::Item item;
         (item = reader.next(exchange, skipped)) != TraceReader::Item::End;) {
        // Whatever else the trace holds is passed over without failing the load.
        if (item != TraceReader::Item::Exchange)
            continue;
        RecordedExchange recorded;
        const std::string &frame = exchange.commandFrame;
        // The command keeps its stars, which sameCommand lets match any character; the reply loses
        // them below, since its bytes are sent to the host.
        recorded.command = unescaped(frame.substr(1, frame.size() - 2));
        recorded.answered = exchange.reply != TracedExchange::Reply::None;
        if (recorded.answered)
            recorded.reply = unstarred(unescaped(exchange.replyFrame));
        replay->exchanges.push_back(recorded);
    }
    if (replay->exchanges.empty()) {
        *error = path + " holds no exchange to replay";
        return false;
    }
    return true;
}

bool recordedAnswer(Replay *replay, const std::string &command, std::string *reply) {
    const size_t count = replay->exchanges.size();
    for (size_t k = 0; k < count; ++k) {
        // Starts at next and wraps, looking at each exchange at most once: with 3 exchanges and
        // next at 2, the order is 2, 0, 1.
        const size_t i = (replay->next + k) % count;
        const RecordedExchange &recorded = replay->exchanges[i];
        if (!sameCommand(recorded.command, command))
            continue;
        // Moving past the match gives a repeated command its successive recorded answers. This may
        // equal count, which the modulo above takes back to 0.
        replay->next = i + 1;
        *reply = recorded.answered ? recorded.reply : std::string();
        return true;
    }
    // next stays where it was, so an unknown command does not disturb the place in the recording.
    return false;
}

} // namespace sim
