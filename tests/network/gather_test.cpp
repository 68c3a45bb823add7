// SPDX-License-Identifier: Apache-2.0
// A reply gathered at the line's pace on a network port: the link and the
// network port over a socket to a listener of the test's own on 127.0.0.1,
// so that the port connects as it would to a server. Once the exchange is
// under way this executable's recv and poll answer for that socket from a
// script of the times the server hands on the bytes of its line, on the
// scripted clock (tests/support/scripted_line.h): every wait the port makes
// is counted, and nothing here depends on how busy the machine is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "library_state.h"
#include "link/protocol/transfer.h"
#include "link/serial/line.h"
#include "scripted_line.h"
#include "support.h"
#include "vurovod.h"

namespace {

using scripted::characterNs;
using scripted::expectEndsAt;
using scripted::lastArrival;
using scripted::line;
using scripted::msNs;
using scripted::startNs;

int serverPort = 0; // the listener's: the socket whose peer it is is the port's

bool isLine(int fd) {
    sockaddr_in peer = sockaddr_in{};
    socklen_t length = sizeof peer;
    return line.armed && serverPort != 0 &&
           getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
           peer.sin_family == AF_INET && ntohs(peer.sin_port) == serverPort;
}

} // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t count, int flags) {
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const Recv next = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    if (!isLine(fd))
        return next(fd, buffer, count, flags);
    return scripted::read(buffer, count);
}

extern "C" int poll(struct pollfd *fds, nfds_t n, int timeoutMs) {
    using Poll = int (*)(struct pollfd *, nfds_t, int);
    static const Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (n != 1 || (fds[0].events & POLLIN) == 0 || !isLine(fds[0].fd))
        return next(fds, n, timeoutMs);
    const int ready = scripted::wait(timeoutMs < 0 ? -1 : timeoutMs * msNs);
    fds[0].revents = ready != 0 ? POLLIN : 0;
    return ready;
}

namespace {

const int retries = 150;

// What an RFC 2217 server says to the line settings: COM-PORT-OPTION agreed,
// and 9600 baud, 8 data bits, no parity and one stop bit, as asked.
const std::string serverAgrees = std::string("\xFF\xFD\x2C"
                                             "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"
                                             "\xFF\xFA\x2C\x66\x08\xFF\xF0"
                                             "\xFF\xFA\x2C\x67\x01\xFF\xF0"
                                             "\xFF\xFA\x2C\x68\x01\xFF\xF0",
                                             34);

class GatheredNetworkReply : public testing::Test {
  protected:
    void SetUp() override { open("socket"); }

    // Connects the port by kind (socket or rfc2217) to a listener of its own.
    void open(const char *kind) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address = sockaddr_in{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        serverPort = ntohs(address.sin_port);
        line = scripted::Line();
        line.nowNs = startNs;
        line.armed = true;
        const bool telnet = std::string(kind) == "rfc2217";
        if (telnet) // the server's answers are there as the line is set
            scripted::sendPaced(serverAgrees, startNs, 0);
        exchangeState = ExchangeState{};
        const std::string name = std::string(kind) + "://127.0.0.1:" + std::to_string(serverPort);
        openPort(name.c_str());
        ASSERT_NE(exchangeState.port, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(line.pending.empty());
        server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        line = scripted::Line();
        line.nowNs = startNs;
        line.armed = true;
        // The command has gone out: what the server hands on next answers it.
        writeText("\x02"
                  "02E100E3\x03");
    }

    void TearDown() override { closeAll(); }

    void closeAll() {
        line.armed = false;
        line.afterSleep = nullptr;
        if (exchangeState.port != INVALID_HANDLE_VALUE)
            CloseHandle(exchangeState.port);
        exchangeState.port = INVALID_HANDLE_VALUE;
        if (server >= 0)
            close(server);
        if (listener >= 0)
            close(listener);
        server = listener = -1;
        serverPort = 0;
    }

    int collect() { return collectFrame(buffer, retries); }
    std::string gathered(int count) const {
        return std::string(buffer, static_cast<size_t>(count));
    }

    int listener = -1;
    int server = -1;
    char buffer[552] = {};
};

// A server that hands on each byte as its line brings it (ser2net with
// chardelay off): a long reply at 9600 baud takes a handful of waits, not one
// a byte, and ends when its last byte comes.
TEST_F(GatheredNetworkReply, ALongReplyAtTheLinesPaceTakesAHandfulOfWakeUps) {
    // The wait for the first byte, a sleep for every 64 characters at most,
    // and the last byte's wait.
    scripted::expectReplyGathered(
        startNs + 20 * msNs, 1, 11, [this] { return collect(); }, buffer);
    EXPECT_LE(line.reads, 12);
}

// On rfc2217:// the server's telnet comes between the data (a notification
// of the line's state, an option it offers); only data count towards what
// is due, and the reply is gathered all the same.
TEST_F(GatheredNetworkReply, TelnetBetweenTheDataIsNotCountedAsTheReplysBytes) {
    closeAll();
    open("rfc2217");
    const std::string reply = scripted::longestReply();
    const long long from = startNs + 20 * msNs;
    scripted::sendPaced(reply.substr(0, 100), from);
    // A modem-state notification and an option offered, with the 101st byte.
    scripted::sendPaced(std::string("\xFF\xFA\x2C\x6B\x30\xFF\xF0"
                                    "\xFF\xFB\x01",
                                    10),
                        from + 100 * characterNs, 0);
    scripted::sendPaced(reply.substr(100), from + 100 * characterNs);
    const long long end = lastArrival();
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(gathered(516), reply);
    EXPECT_LE(line.sleeps + line.pollWakeups, 11);
    expectEndsAt(end);
}

// A server that hands on its line's bytes in bursts (ser2net batching what
// it read), each burst when the line has brought its last byte; one that
// hands on more than the line's speed allows is read as it comes, one
// wake-up a burst.
using scripted::Bursts;

class BurstyNetworkReply : public GatheredNetworkReply,
                           public testing::WithParamInterface<Bursts> {};

TEST_P(BurstyNetworkReply, IsGatheredWholeWithFewWakeUps) {
    const Bursts &c = GetParam();
    scripted::expectReplyGathered(
        startNs + 20 * msNs, c.burst, c.atMostWakeUps, [this] { return collect(); }, buffer);
}

INSTANTIATE_TEST_SUITE_P(GatheredNetworkReply, BurstyNetworkReply,
                         testing::ValuesIn(scripted::burstRows), testsupport::RowName());

// A reply the server hands on at once (its line was faster than the port
// was set to, or it gathered the whole reply first), in two segments, is a
// burst far beyond the line's speed: it is read at once, with no sleep, and
// ends when it is there.
TEST_F(GatheredNetworkReply, AReplyHandedOnAtOnceIsReadAtOnce) {
    const std::string reply = scripted::longestReply();
    scripted::sendPaced(reply.substr(0, 300), startNs + msNs, 0);
    scripted::sendPaced(reply.substr(300), startNs + msNs + 100000, 0);
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(gathered(516), reply);
    EXPECT_EQ(line.sleeps, 0);
    EXPECT_EQ(line.nowNs, startNs + msNs + 100000);
}

// A reader behind the server that falls silent: the reply ends after the
// same 150 attempts of 2 s as it always did, counted from the read that
// brought its last byte, which a gathering sleep took at most 64 characters'
// time after it came.
using scripted::Silence;

class SilentNetworkReader : public GatheredNetworkReply,
                            public testing::WithParamInterface<Silence> {};

TEST_P(SilentNetworkReader, EndsAfterEveryAttemptAsBefore) {
    const Silence &c = GetParam();
    const std::string reply = scripted::longestReply();
    scripted::sendPaced(reply.substr(0, c.sent), startNs + 20 * msNs);
    const long long lastSent = lastArrival();
    EXPECT_EQ(collect(), ERR_RECEIVE_TIMEOUT);
    EXPECT_EQ(line.timeouts, retries);
    EXPECT_LE(line.lastBytesReadNs - lastSent, 65 * characterNs);
    // Each attempt waits 2 s from its start.
    EXPECT_EQ(line.nowNs - line.lastBytesReadNs, retries * 2000 * msNs);
}

INSTANTIATE_TEST_SUITE_P(GatheredNetworkReply, SilentNetworkReader,
                         testing::Values(Silence{"AfterItsLengthByte", 3},
                                         Silence{"InTheMiddle", 258}),
                         testsupport::RowName());

} // namespace
