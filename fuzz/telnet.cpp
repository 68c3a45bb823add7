// SPDX-License-Identifier: Apache-2.0
// The telnet layer over whatever a server may send. Input: one byte of
// flags (bit 0: the client's binary data were refused; bit 1: the server
// sends binary), one byte that sets how the rest is cut into reads (each
// read that many bytes + 1), then the server's bytes. Checked: no read
// writes past its room, every answer is a refusal of one option, each
// option is refused at most once a side, a server past the limit of
// negotiation is flagged, and data escaped for the server read back as
// themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/network/telnet.h"

namespace {

void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

const size_t readMost = 256;

// The answers a read gave: each IAC WONT or IAC DONT and an option, never
// twice for the same option and side.
void checkReplies(const unsigned char *reply, size_t length, bool *refusedOwn,
                  bool *refusedServer) {
    check(length % 3 == 0, "answers are whole negotiations");
    for (size_t i = 0; i < length; i += 3) {
        check(reply[i] == telnet::IAC, "an answer begins with IAC");
        const unsigned char option = reply[i + 2];
        check(option != telnet::optionBinary && option != telnet::optionSuppressGoAhead,
              "a wanted option is never refused");
        bool *seen = reply[i + 1] == telnet::WONT ? refusedOwn : refusedServer;
        check(reply[i + 1] == telnet::WONT || reply[i + 1] == telnet::DONT, "answers refuse");
        check(!seen[option], "an option is refused once a side");
        seen[option] = true;
    }
}

// Data escaped by a client as session has it, read back by a server side
// that sees the same binary modes.
void checkRoundTrip(const telnet::Session &session, const unsigned char *data, size_t n) {
    unsigned char escaped[2 * readMost];
    const size_t length = telnet::escape(&session, data, n, escaped);
    check(length <= 2 * n, "escaping at most doubles");
    telnet::Session reader;
    telnet::start(&reader);
    reader.serverBinary = !session.ownBinaryRefused;
    unsigned char back[2 * readMost];
    unsigned char reply[telnet::replyRoom(2 * readMost)];
    size_t replyLength = 0;
    const size_t got = telnet::receive(&reader, escaped, length, back, reply, &replyLength);
    check(got == n && std::memcmp(back, data, n) == 0, "escaped data read back as they were");
    check(replyLength == 0, "data alone ask for no answer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 2)
        return 0;
    telnet::Session session;
    telnet::start(&session);
    if ((input[0] & 1) != 0)
        session.ownBinaryRefused = true;
    if ((input[0] & 2) != 0)
        session.serverBinary = true;
    const size_t step = static_cast<size_t>(input[1] % readMost) + 1;
    bool refusedOwn[256] = {};
    bool refusedServer[256] = {};
    size_t controlSeen = 0;
    for (size_t at = 2; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        unsigned char data[readMost + 1];
        unsigned char reply[telnet::replyRoom(readMost) + 1];
        data[n] = 0xA5;
        reply[telnet::replyRoom(n)] = 0xA5;
        size_t replyLength = 0;
        const size_t got = telnet::receive(&session, input + at, n, data, reply, &replyLength);
        check(got <= n && replyLength <= telnet::replyRoom(n), "a read fits its room");
        check(data[n] == 0xA5 && reply[telnet::replyRoom(n)] == 0xA5,
              "nothing written past the room");
        checkReplies(reply, replyLength, refusedOwn, refusedServer);
        controlSeen += n - got;
        checkRoundTrip(session, data, got);
    }
    // Every byte that is not data counts towards the limit (a doubled IAC
    // and a CR's NUL are two for one).
    if (session.controlBytes > telnet::controlByteLimit)
        check(session.flooded, "a flood is flagged");
    check(session.controlBytes <= controlSeen, "only non-data bytes count");
    return 0;
}
