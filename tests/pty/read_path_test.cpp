// SPDX-License-Identifier: Apache-2.0
// The serial layer's reads while a reply streams in, over a real
// pseudo-terminal: what a byte costs at line rate, and the time-out semantics
// the exchange relies on when the line pauses, is interrupted or hangs up in
// the middle of a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/serial/comm.h"
#include "support.h"

namespace {

// The system calls a read of the line may wait in, counted for the thread
// that asks for it: this executable's read and ppoll stand in for the C
// library's and pass every call on.
thread_local bool counting = false;
thread_local int waitingCalls = 0;

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
    using Read = ssize_t (*)(int, void *, size_t);
    static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (counting)
        ++waitingCalls;
    return next(fd, buffer, count);
}

extern "C" int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
                     const sigset_t *mask) {
    using Ppoll = int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
    static const Ppoll next = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    if (counting)
        ++waitingCalls;
    return next(fds, n, timeout, mask);
}

namespace {

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void ignoreSignal(int) {}

class StreamingReply : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reader.ok());
        master = reader.masterFd();
        line = CreateFileA(reader.port(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
        ASSERT_NE(line, INVALID_HANDLE_VALUE);
    }

    void TearDown() override {
        if (line != INVALID_HANDLE_VALUE)
            CloseHandle(line);
    }

    void setTimeouts(DWORD readMs, DWORD writeMs = 0) {
        COMMTIMEOUTS timeouts{};
        ASSERT_EQ(GetCommTimeouts(line, &timeouts), TRUE);
        timeouts.ReadTotalTimeoutConstant = readMs;
        timeouts.WriteTotalTimeoutConstant = writeMs;
        ASSERT_EQ(SetCommTimeouts(line, &timeouts), TRUE);
    }

    // One ReadFile of one byte: its result, the byte and the count.
    BOOL readOne(unsigned char *byte, DWORD *count) {
        *count = 99;
        return ReadFile(line, byte, 1, count, nullptr);
    }

    // A reply has begun: its first byte is sent and read.
    void replyBegins() {
        setTimeouts(2000);
        ASSERT_EQ(write(master, "\x02", 1), 1);
        unsigned char byte = 0;
        DWORD count = 0;
        ASSERT_EQ(readOne(&byte, &count), TRUE);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(byte, 0x02);
    }

    kit::ScriptedReader reader;
    int master = -1;
    HANDLE line = INVALID_HANDLE_VALUE;
};

// At line rate each byte of a reply comes on its own: the layer waits for it
// with poll and takes it with one read, two system calls and no more.
TEST_F(StreamingReply, AByteAtLineRateCostsAWaitAndARead) {
    replyBegins();
    const std::string text = "0590003B0214B8\x03";
    std::thread feeder([this, &text] {
        for (const char byte : text) {
            // The pace of the line, a little slower than 9600 baud.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (write(master, &byte, 1) != 1)
                return;
        }
    });
    std::string got;
    int checked = 0;
    while (got.size() < text.size()) {
        unsigned char byte = 0;
        DWORD count = 0;
        const Clock::time_point start = Clock::now();
        counting = true;
        waitingCalls = 0;
        const BOOL result = readOne(&byte, &count);
        counting = false;
        ASSERT_EQ(result, TRUE);
        ASSERT_EQ(count, 1u) << "after " << got;
        got += static_cast<char>(byte);
        // A byte the line took a whole slice or more to bring (a busy
        // machine) may take a poll besides: only the others are judged.
        if (millisSince(start) < 50) {
            EXPECT_LE(waitingCalls, 2) << "byte " << got.size();
            ++checked;
        }
    }
    feeder.join();
    EXPECT_EQ(got, text);
    EXPECT_GT(checked, 0);
}

// What a read in the middle of a reply does when the line pauses, is
// interrupted by signals or hangs up.
struct MidReply {
    const char *name;
    DWORD timeoutMs;
    int pauseMs; // the line sends its next byte after this long; -1: never
    int signals; // signals reach the reading thread meanwhile: 0 none, SA_RESTART or -1 without
    bool hangUp; // the reader hangs up instead
    BOOL result;
    DWORD count;
    long long atLeastMs; // the read returns no sooner
};

std::ostream &operator<<(std::ostream &out, const MidReply &c) {
    return out << c.name;
}

class MidReplyRead : public StreamingReply, public testing::WithParamInterface<MidReply> {};

// How long the signals of a row go on at most.
const long long signalsForMs = 20000;

TEST_P(MidReplyRead, KeepsTheTimeOutsOfTheExchange) {
    const MidReply &c = GetParam();
    replyBegins();
    setTimeouts(c.timeoutMs);

    struct sigaction quiet = {};
    struct sigaction before = {};
    quiet.sa_handler = ignoreSignal; // without SA_RESTART a waiting call sees EINTR
    quiet.sa_flags = c.signals > 0 ? c.signals : 0;
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
    std::atomic<bool> done{false};
    const pthread_t readingThread = pthread_self();
    // One start for the line and the read: the byte cannot come sooner after
    // it than the row's pause, however the two threads are scheduled.
    const Clock::time_point start = Clock::now();
    std::thread other([&] {
        if (c.hangUp) {
            reader.hangUp();
            return;
        }
        // The signals stop after a while, so that a read that they would keep
        // from ever timing out fails the test instead of hanging it.
        while (!done) {
            if (c.signals != 0 && millisSince(start) < signalsForMs)
                pthread_kill(readingThread, SIGUSR1);
            if (c.pauseMs >= 0 && millisSince(start) >= c.pauseMs) {
                if (write(master, "9", 1) != 1)
                    return;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    unsigned char byte = 0;
    DWORD count = 0;
    const BOOL result = readOne(&byte, &count);
    const long long took = millisSince(start);
    done = true;
    other.join();
    sigaction(SIGUSR1, &before, nullptr);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(count, c.count);
    if (c.count == 1) {
        EXPECT_EQ(byte, '9');
    }
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, c.atLeastMs + signalsForMs / 2) << "the signals held the read";
}

INSTANTIATE_TEST_SUITE_P(
    StreamingReply, MidReplyRead,
    testing::Values(
        // The layer's own wait for a streaming byte is short; a longer pause
        // is still waited out up to the time-out.
        MidReply{"APauseLongerThanTheLayersWaitStillBringsTheByte", 2000, 400, 0, false, TRUE, 1,
                 390},
        MidReply{"SilenceSucceedsWithNothingAfterTheWholeTimeOut", 700, -1, 0, false, TRUE, 0, 690},
        MidReply{"SignalsNeitherEndTheWaitNorLengthenIt", 700, -1, -1, false, TRUE, 0, 690},
        // A host whose handlers restart interrupted calls (SA_RESTART), every
        // 20 ms: the wait still ends at its time-out.
        MidReply{"RestartingSignalsNeitherEndTheWaitNorLengthenIt", 700, -1, SA_RESTART, false,
                 TRUE, 0, 690},
        MidReply{"AByteAfterSignalsIsRead", 2000, 400, -1, false, TRUE, 1, 390},
        MidReply{"AHangUpFails", 4000, -1, 0, true, FALSE, 0, 0}),
    testsupport::RowName());

// Once the layer has waited in read(), a write with a time-out still stops at
// it: a line nobody reads takes what fits and the write reports that much.
TEST_F(StreamingReply, AWriteWithATimeOutStopsAtItAfterTheReadWaited) {
    replyBegins();
    unsigned char byte = 0;
    DWORD count = 0;
    setTimeouts(200);
    ASSERT_EQ(readOne(&byte, &count), TRUE); // waits in read(), then in poll
    ASSERT_EQ(count, 0u);

    setTimeouts(200, 300);
    const std::vector<char> lots(1 << 20, 'x');
    DWORD written = 0;
    EXPECT_EQ(WriteFile(line, lots.data(), static_cast<DWORD>(lots.size()), &written, nullptr),
              TRUE);
    EXPECT_LT(written, lots.size());
}

} // namespace
