// SPDX-License-Identifier: Apache-2.0
// A line that brings its bytes at scripted times, on a clock of its own, for
// the tests of a reply gathered at the line's pace. While it is armed the
// executable's clock_gettime (CLOCK_MONOTONIC) and clock_nanosleep (absolute,
// on that clock) answer from this clock and move it on instead of waiting;
// each test stands in for the calls that read its line (read and ppoll on a
// pseudo-terminal, recv and poll on a socket) with read and wait below.
// Nothing here depends on how busy the machine is. Linked as an object
// library into those executables alone.
#ifndef VUROVOD_TESTS_SCRIPTED_LINE_H
#define VUROVOD_TESTS_SCRIPTED_LINE_H

#include <cstddef>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace scripted {

struct Arrival {
    long long atNs;
    char byte;
};

struct Line {
    bool armed = false;
    long long nowNs = 0;
    std::deque<Arrival> pending;
    // Runs when a sleep ends, with the time it ends at; may change the script.
    std::function<void(long long)> afterSleep;
    int reads = 0;
    int sleeps = 0;
    int pollWakeups = 0;           // waits that had to wait for a byte or a time-out
    int timeouts = 0;              // waits that ended without a byte
    long long lastBytesReadNs = 0; // when a read last brought bytes
};

extern Line line;

// One character at 9600 baud, 8N1.
const long long characterNs = 10 * 1000000000LL / 9600;
const long long msNs = 1000000;
// Where the scripted clock starts: far from zero, as a monotonic clock is.
const long long startNs = 1000LL * 1000000000;

// A read of the line: the bytes that have come by now, at most count; -1
// with errno EAGAIN when none has.
ssize_t read(void *buffer, size_t count);

// A wait for the line's next byte of at most timeoutNs (negative: no limit),
// which moves the clock to the byte or to the time-out: 1 when a byte is
// there, 0 on time-out.
int wait(long long timeoutNs);

// The text's characters at the line's pace (or eachNs apart), the first at fromNs.
void sendPaced(const std::string &text, long long fromNs, long long eachNs = characterNs);

// The text at the line's pace from fromNs, handed on in bursts of burst
// characters (a USB adapter's latency timer, a network bridge), each when the
// line has brought its last character.
void sendInBursts(const std::string &text, long long fromNs, size_t burst);

// When the last byte scripted comes.
long long lastArrival();

// The reply ended as its last byte came (at lastByteNs), not later.
void expectEndsAt(long long lastByteNs);

// The longest reply from fromNs in bursts of burst characters (1: each byte
// as the line brings it), gathered by collect (which returns the frame's
// count and leaves it in buffer): whole, with at most atMostWaits waits, and
// ending as its last byte comes.
void expectReplyGathered(long long fromNs, size_t burst, int atMostWaits,
                         const std::function<int()> &collect, const char *buffer);

// The longest reply: status 90 00 and 253 data bytes, 516 characters.
std::string longestReply();

// Bytes handed on in bursts, each when the line has brought its last byte
// (sendInBursts); those larger than a port takes for a paced line's are read
// as they come, one wake-up a burst. The rows, as every port has them.
struct Bursts {
    const char *name;
    size_t burst;
    int atMostWakeUps;
};

const Bursts burstRows[] = {
    {"OfTwo", 2, 14}, {"OfSixteen", 16, 14}, {"OfSixtyFour", 64, 9}, {"OfTwoHundred", 200, 3}};

// A reader that stops after sending the first characters of a reply.
struct Silence {
    const char *name;
    size_t sent;
};

inline std::ostream &operator<<(std::ostream &out, const Bursts &c) {
    return out << c.name;
}

inline std::ostream &operator<<(std::ostream &out, const Silence &c) {
    return out << c.name;
}

} // namespace scripted

#endif
