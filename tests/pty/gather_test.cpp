// SPDX-License-Identifier: Apache-2.0
// A reply gathered at the line's pace: the link and the termios layer over a
// scripted line with a clock of its own. The port is a real pseudo-terminal,
// so that it opens as a serial port, but once the exchange is under way this
// executable's read, ppoll, clock_gettime and clock_nanosleep answer for that
// line from a script of the times its bytes come, and move the clock on
// instead of waiting. Every wait the layer makes is counted, and nothing
// here depends on how busy the machine is.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "library_state.h"
#include "link/serial/line.h"
#include "link/protocol/transfer.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::replyFrame;

struct Arrival {
    long long atNs;
    char byte;
};

// The scripted line and its clock.
struct ScriptedLine {
    bool armed = false;
    dev_t device = 0; // the pseudo-terminal the library opened
    long long nowNs = 0;
    std::deque<Arrival> pending;
    // Runs when a sleep ends, with the time it ends at; may change the script.
    std::function<void(long long)> afterSleep;
    int reads = 0;
    int sleeps = 0;
    int pollWakeups = 0;           // waits with poll that had to wait for a byte or a time-out
    int timeouts = 0;              // waits with poll that ended without a byte
    long long lastBytesReadNs = 0; // when a read last brought bytes
};

ScriptedLine line;

bool isLine(int fd) {
    struct stat status;
    return line.armed && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
           status.st_rdev == line.device;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    using Read = ssize_t (*)(int, void *, size_t);
    static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (!isLine(fd))
        return next(fd, buffer, count);
    ++line.reads;
    size_t got = 0;
    while (got < count && !line.pending.empty() && line.pending.front().atNs <= line.nowNs) {
        static_cast<char *>(buffer)[got++] = line.pending.front().byte;
        line.pending.pop_front();
    }
    if (got == 0) {
        errno = EAGAIN;
        return -1;
    }
    line.lastBytesReadNs = line.nowNs;
    return static_cast<ssize_t>(got);
}

extern "C" int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
                     const sigset_t *mask) {
    using Ppoll = int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
    static const Ppoll next = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    if (n != 1 || !isLine(fds[0].fd))
        return next(fds, n, timeout, mask);
    fds[0].revents = 0;
    const bool byteThere = !line.pending.empty() && line.pending.front().atNs <= line.nowNs;
    if (byteThere) {
        fds[0].revents = POLLIN;
        return 1;
    }
    ++line.pollWakeups;
    const long long endNs =
        timeout == nullptr
            ? -1
            : line.nowNs + static_cast<long long>(timeout->tv_sec) * 1000000000 + timeout->tv_nsec;
    if (!line.pending.empty() && (endNs < 0 || line.pending.front().atNs <= endNs)) {
        line.nowNs = line.pending.front().atNs;
        fds[0].revents = POLLIN;
        return 1;
    }
    ++line.timeouts;
    if (endNs >= 0) // without a time-out on a silent line: a test that never ends
        line.nowNs = endNs;
    return 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *time) noexcept {
    using ClockGettime = int (*)(clockid_t, struct timespec *);
    static const ClockGettime next =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (!line.armed || clock != CLOCK_MONOTONIC)
        return next(clock, time);
    time->tv_sec = static_cast<time_t>(line.nowNs / 1000000000);
    time->tv_nsec = static_cast<long>(line.nowNs % 1000000000);
    return 0;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec *until,
                               struct timespec *left) {
    using ClockNanosleep = int (*)(clockid_t, int, const struct timespec *, struct timespec *);
    static const ClockNanosleep next =
        reinterpret_cast<ClockNanosleep>(dlsym(RTLD_NEXT, "clock_nanosleep"));
    if (!line.armed || clock != CLOCK_MONOTONIC || flags != TIMER_ABSTIME)
        return next(clock, flags, until, left);
    ++line.sleeps;
    const long long untilNs = static_cast<long long>(until->tv_sec) * 1000000000 + until->tv_nsec;
    if (untilNs > line.nowNs)
        line.nowNs = untilNs;
    if (line.afterSleep)
        line.afterSleep(line.nowNs);
    return 0;
}

namespace {

// One character at 9600 baud, 8N1.
const long long characterNs = 10 * 1000000000LL / 9600;
const long long msNs = 1000000;
// Where the scripted clock starts: far from zero, as a monotonic clock is.
const long long startNs = 1000LL * 1000000000;
const int retries = 150;

// The longest reply: status 90 00 and 253 data bytes, 516 characters.
std::string longestReply() {
    Bytes data;
    for (int i = 0; i < 253; ++i)
        data.push_back(static_cast<unsigned char>(i * 7 + 1));
    return replyFrame(0x90, 0x00, data);
}

class GatheredReply : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reader.ok());
        struct stat status;
        ASSERT_EQ(stat(reader.port(), &status), 0);
        exchangeState = ExchangeState{};
        openPort(reader.port());
        ASSERT_NE(exchangeState.port, INVALID_HANDLE_VALUE);
        line = ScriptedLine();
        line.device = status.st_rdev;
        line.nowNs = startNs;
        line.armed = true;
        // The command has gone out: what the line brings next answers it.
        writeText("\x02"
                  "02E100E3\x03");
    }

    void TearDown() override {
        line.armed = false;
        line.afterSleep = nullptr;
        if (exchangeState.port != INVALID_HANDLE_VALUE)
            CloseHandle(exchangeState.port);
    }

    // The text's characters at the line's pace, the first at fromNs.
    static void sendPaced(const std::string &text, long long fromNs,
                          long long eachNs = characterNs) {
        for (size_t i = 0; i < text.size(); ++i)
            line.pending.push_back({fromNs + static_cast<long long>(i) * eachNs, text[i]});
    }

    static long long lastArrival() { return line.pending.back().atNs; }

    // A gathering sleep lasts an eighth of a character past the byte it
    // waits for, so that a line on time is not waited for once more.
    static void expectEndsAt(long long lastByteNs) {
        EXPECT_GE(line.nowNs, lastByteNs);
        EXPECT_LE(line.nowNs, lastByteNs + characterNs / 8)
            << "the reply ends as its last byte comes";
    }

    int collect() { return collectFrame(buffer, retries); }
    std::string gathered(int count) const {
        return std::string(buffer, static_cast<size_t>(count));
    }

    kit::ScriptedReader reader;
    char buffer[552] = {};
};

// A long reply at 9600 baud takes a handful of waits, not one a byte, and
// ends when its last byte comes.
TEST_F(GatheredReply, ALongReplyAtTheLinesPaceTakesAHandfulOfWakeUps) {
    const std::string reply = longestReply();
    ASSERT_EQ(reply.size(), 516u);
    sendPaced(reply, startNs + 20 * msNs);
    const long long end = lastArrival();
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(gathered(516), reply);
    // The wait for the first byte, then a sleep for every 64 characters at most.
    EXPECT_LE(line.sleeps + line.pollWakeups, 10);
    EXPECT_LE(line.reads, 12);
    expectEndsAt(end);
}

// Bytes that come in bursts (a USB adapter's latency timer, a network
// bridge), each burst when the line has brought its last byte. Bursts larger
// than the layer takes for a paced line's are read as they come, one wake-up
// a burst.
struct Bursts {
    const char *name;
    size_t burst;
    int atMostWakeUps;
};

std::ostream &operator<<(std::ostream &out, const Bursts &c) {
    return out << c.name;
}

class BurstyReply : public GatheredReply, public testing::WithParamInterface<Bursts> {};

TEST_P(BurstyReply, IsGatheredWholeWithFewWakeUps) {
    const Bursts &c = GetParam();
    const std::string reply = longestReply();
    const long long from = startNs + 20 * msNs;
    for (size_t i = 0; i < reply.size(); ++i) {
        const size_t burstEnd = std::min(reply.size(), (i / c.burst + 1) * c.burst) - 1;
        line.pending.push_back({from + static_cast<long long>(burstEnd) * characterNs, reply[i]});
    }
    const long long end = lastArrival();
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(gathered(516), reply);
    EXPECT_LE(line.sleeps + line.pollWakeups, c.atMostWakeUps);
    expectEndsAt(end);
}

INSTANTIATE_TEST_SUITE_P(GatheredReply, BurstyReply,
                         testing::Values(Bursts{"OfTwo", 2, 14}, Bursts{"OfSixteen", 16, 14},
                                         Bursts{"OfSixtyFour", 64, 9},
                                         Bursts{"OfTwoHundred", 200, 3}),
                         testsupport::RowName());

// A reply that is there at once (a pseudo-terminal whose other end writes it
// in one go) is read at once, also when it comes in two parts.
TEST_F(GatheredReply, AReplyThatIsThereAtOnceIsReadAtOnce) {
    const std::string reply = longestReply();
    line.pending.push_back({startNs + msNs, reply[0]});
    for (size_t i = 1; i < 300; ++i)
        line.pending.push_back({startNs + msNs, reply[i]});
    for (size_t i = 300; i < reply.size(); ++i)
        line.pending.push_back({startNs + msNs + 100000, reply[i]});
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(gathered(516), reply);
    EXPECT_EQ(line.sleeps, 0);
    EXPECT_EQ(line.nowNs, startNs + msNs + 100000);
}

// The line stops in the middle of a gathering sleep and goes on just after
// it ends: the byte that comes then is not lost, nor waited for longer.
TEST_F(GatheredReply, AByteJustAfterAGatheringSleepIsRead) {
    const std::string reply = longestReply();
    sendPaced(reply.substr(0, 200), startNs + 20 * msNs);
    const long long stopped = lastArrival();
    const std::string rest = reply.substr(200);
    bool paused = false;
    long long resumed = 0;
    line.afterSleep = [&](long long sleptUntilNs) {
        if (paused || sleptUntilNs <= stopped)
            return;
        paused = true;
        // Of what the sleep waited for, the line brought the first 200
        // characters; the rest begins a microsecond after the sleep.
        resumed = sleptUntilNs + 1000;
        sendPaced(rest, resumed);
    };
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(gathered(516), reply);
    EXPECT_TRUE(paused);
    expectEndsAt(resumed + static_cast<long long>(rest.size() - 1) * characterNs);
    EXPECT_LE(line.sleeps + line.pollWakeups, 16);
}

// A reader that falls silent: the reply ends after the same 150 attempts of
// 2 s as it always did, counted from the read that brought its last byte. A
// gathering sleep may have taken that byte a little after it came, never
// later than the line would have brought the 64 characters a sleep waits for
// at most.
struct Silence {
    const char *name;
    size_t sent; // characters of the reply the reader sends before it stops
};

std::ostream &operator<<(std::ostream &out, const Silence &c) {
    return out << c.name;
}

class SilentReader : public GatheredReply, public testing::WithParamInterface<Silence> {};

TEST_P(SilentReader, EndsAfterEveryAttemptAsBefore) {
    const Silence &c = GetParam();
    const std::string reply = longestReply();
    sendPaced(reply.substr(0, c.sent), startNs + 20 * msNs);
    const long long lastSent = c.sent == 0 ? startNs : lastArrival();
    EXPECT_EQ(collect(), ERR_RECEIVE_TIMEOUT);
    EXPECT_EQ(line.timeouts, retries);
    const long long silentFrom = c.sent == 0 ? startNs : line.lastBytesReadNs;
    EXPECT_LE(silentFrom - lastSent, 65 * characterNs);
    // Each attempt waits 2 s from its start.
    EXPECT_EQ(line.nowNs - silentFrom, retries * 2000 * msNs);
}

INSTANTIATE_TEST_SUITE_P(GatheredReply, SilentReader,
                         testing::Values(Silence{"FromTheStart", 0}, Silence{"AfterItsStx", 1},
                                         Silence{"AfterItsLengthByte", 3},
                                         Silence{"InTheMiddle", 258}, Silence{"BeforeItsEtx", 515}),
                         testsupport::RowName());

// Frames that end otherwise than their length byte says end as they always
// did: the link ends the reply at its ETX, EOT or NUL, whatever was expected.
struct Garbled {
    const char *name;
    std::string wire;
    int result;
};

std::ostream &operator<<(std::ostream &out, const Garbled &c) {
    return out << c.name;
}

class GarbledReply : public GatheredReply, public testing::WithParamInterface<Garbled> {};

TEST_P(GarbledReply, EndsWhereItsBytesSay) {
    const Garbled &c = GetParam();
    sendPaced(c.wire, startNs + 20 * msNs);
    const long long end = lastArrival();
    EXPECT_EQ(collect(), c.result);
    // No later than one gathering sleep's worth of characters after its end.
    EXPECT_LE(line.nowNs, end + 65 * characterNs);
    EXPECT_EQ(line.timeouts, 0);
}

INSTANTIATE_TEST_SUITE_P(GatheredReply, GarbledReply,
                         testing::Values(Garbled{"ShorterThanItsLengthByte",
                                                 "\x02"
                                                 "FF9000FF\x03",
                                                 10},
                                         Garbled{"LengthByteNotHex",
                                                 "\x02"
                                                 "ZZ9000\x03",
                                                 8},
                                         Garbled{"AbandonedWithEot",
                                                 "\x02"
                                                 "0590003B\x04",
                                                 ERR_ABORTED},
                                         Garbled{"AbandonedWithNul",
                                                 std::string("\x02"
                                                             "FF90",
                                                             5) +
                                                     '\0',
                                                 ERR_ABORTED},
                                         Garbled{"RestartedByAFreshStx",
                                                 "\x02"
                                                 "FF9000\x02"
                                                 "0590003B0214B8\x03",
                                                 16}),
                         testsupport::RowName());

} // namespace
