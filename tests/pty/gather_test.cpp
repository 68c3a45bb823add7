// SPDX-License-Identifier: Apache-2.0
// A reply gathered at the line's pace: the link and the termios layer over a
// scripted line with a clock of its own (tests/support/scripted_line.h). The
// port is a real pseudo-terminal, so that it opens as a serial port, but once
// the exchange is under way this executable's read and ppoll answer for that
// line from a script of the times its bytes come, on the scripted clock.
// Every wait the layer makes is counted, and nothing here depends on how
// busy the machine is.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "library_state.h"
#include "link/serial/line.h"
#include "link/protocol/transfer.h"
#include "scripted_line.h"
#include "support.h"
#include "vurovod.h"

namespace {

using scripted::characterNs;
using scripted::expectEndsAt;
using scripted::lastArrival;
using scripted::line;
using scripted::longestReply;
using scripted::msNs;
using scripted::sendPaced;
using scripted::startNs;

dev_t lineDevice = 0; // the pseudo-terminal the library opened

bool isLine(int fd) {
    struct stat status;
    return line.armed && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
           status.st_rdev == lineDevice;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    using Read = ssize_t (*)(int, void *, size_t);
    static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (!isLine(fd))
        return next(fd, buffer, count);
    return scripted::read(buffer, count);
}

extern "C" int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
                     const sigset_t *mask) {
    using Ppoll = int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
    static const Ppoll next = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    if (n != 1 || !isLine(fds[0].fd))
        return next(fds, n, timeout, mask);
    const int ready =
        scripted::wait(timeout == nullptr ? -1
                                          : static_cast<long long>(timeout->tv_sec) * 1000000000 +
                                                timeout->tv_nsec);
    fds[0].revents = ready != 0 ? POLLIN : 0;
    return ready;
}

namespace {

const int retries = 150;

class GatheredReply : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reader.ok());
        struct stat status;
        ASSERT_EQ(stat(reader.port(), &status), 0);
        exchangeState = ExchangeState{};
        openPort(reader.port());
        ASSERT_NE(exchangeState.port, INVALID_HANDLE_VALUE);
        line = scripted::Line();
        lineDevice = status.st_rdev;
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
    // The wait for the first byte, a sleep for every 64 characters at most,
    // and the last byte's wait.
    scripted::expectReplyGathered(
        startNs + 20 * msNs, 1, 11, [this] { return collect(); }, buffer);
    EXPECT_LE(line.reads, 12);
}

// Bytes that come in bursts (a USB adapter's latency timer, a network
// bridge), each burst when the line has brought its last byte. Bursts larger
// than the layer takes for a paced line's are read as they come, one wake-up
// a burst.
using scripted::Bursts;

class BurstyReply : public GatheredReply, public testing::WithParamInterface<Bursts> {};

TEST_P(BurstyReply, IsGatheredWholeWithFewWakeUps) {
    const Bursts &c = GetParam();
    scripted::expectReplyGathered(
        startNs + 20 * msNs, c.burst, c.atMostWakeUps, [this] { return collect(); }, buffer);
}

INSTANTIATE_TEST_SUITE_P(GatheredReply, BurstyReply, testing::ValuesIn(scripted::burstRows),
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
using scripted::Silence;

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
