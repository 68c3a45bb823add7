// SPDX-License-Identifier: Apache-2.0
// A host that drives many readers at once, as a card-issuing station does:
// every call on its own port works while the others are in flight, and a
// port past what one process can hold open is refused and left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/serial/comm.h"
#include "pty.h"
#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

namespace {

// Under valgrind, which runs one thread at a time, the calls of a loaded
// machine took minutes to be all in flight: a quarter of them there, and a
// longer wait for them.
size_t callsAtOnce() {
    return testsupport::underValgrind() ? 16 : 64;
}

std::chrono::seconds inFlightBound() {
    return std::chrono::seconds(testsupport::underValgrind() ? 240 : 30);
}

// Holds every reader's reply until all the calls have sent their frames, so
// that all of them hold their ports at the same time.
class AllInFlight {
  public:
    explicit AllInFlight(size_t count) : count_(count) {}

    // True when every call arrived within the (generous) bound.
    bool arriveAndWait() {
        std::unique_lock<std::mutex> hold(lock_);
        ++arrived_;
        allHere_.notify_all();
        return allHere_.wait_for(hold, inFlightBound(), [this] { return arrived_ == count_; });
    }

  private:
    const size_t count_;
    size_t arrived_ = 0;
    std::mutex lock_;
    std::condition_variable allHere_;
};

TEST(ManyPorts, SixtyFourCallsAtOnceEachGetTheirOwnReadersAnswer) {
    testsupport::TempHome home;
    const size_t calls = callsAtOnce();
    std::vector<std::unique_ptr<kit::ScriptedReader>> readers;
    for (size_t i = 0; i < calls; ++i) {
        readers.push_back(std::make_unique<kit::ScriptedReader>());
        ASSERT_TRUE(readers.back()->ok());
    }
    AllInFlight barrier(calls);
    std::vector<char> allAtOnce(calls, 0);
    for (size_t i = 0; i < calls; ++i) {
        const unsigned char mark = static_cast<unsigned char>(i);
        readers[i]->answerWholeExchange(testsupport::replyFrame(0x90, 0x00, {0x3B, 0x02, mark}),
                                        [&, i] { allAtOnce[i] = barrier.arriveAndWait(); });
    }

    std::vector<int> results(calls, 1);
    std::vector<testsupport::Bytes> atrs(calls);
    std::vector<std::thread> hosts;
    for (size_t i = 0; i < calls; ++i) {
        hosts.emplace_back([&, i] {
            unsigned char atr[254] = {};
            uint32_t atrLen = 0;
            results[i] = vuroVodPowerUp(0, atr, &atrLen, readers[i]->port());
            atrs[i].assign(atr, atr + atrLen);
        });
    }
    for (std::thread &host : hosts)
        host.join();

    const std::string wire = std::string(testsupport::openingSequence) +
                             testsupport::powerUpSlot0Frame + testsupport::closingSequence;
    for (size_t i = 0; i < calls; ++i) {
        readers[i]->finish();
        EXPECT_EQ(results[i], 0) << "call " << i;
        EXPECT_TRUE(allAtOnce[i]) << "call " << i << " was not in flight with all the others";
        EXPECT_EQ(atrs[i], (testsupport::Bytes{0x3B, 0x02, static_cast<unsigned char>(i)}))
            << "call " << i;
        EXPECT_EQ(readers[i]->wire(), wire) << "call " << i;
    }
}

// The descriptors the table test needs: each port's two sides, the
// library's own, and some to spare.
bool enoughDescriptors(rlim_t needed) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        return false;
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool sameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

HANDLE openLine(const char *path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Every slot of the table held open on a line of its own, and one line more.
class FullTable : public testing::Test {
  protected:
    void SetUp() override {
        if (!enoughDescriptors(3 * (commPortSlots + 1) + 64))
            GTEST_SKIP() << "the descriptor limit is too low for a full table";
        lines.resize(commPortSlots + 1);
        for (pty::Pair &line : lines) {
            const char *what = "";
            ASSERT_TRUE(pty::openPair(&line, &what)) << what;
        }
        for (size_t i = 0; i < commPortSlots; ++i) {
            held.push_back(openLine(lines[i].path));
            ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << "port " << i;
        }
    }

    void TearDown() override {
        for (HANDLE handle : held)
            CloseHandle(handle);
        for (pty::Pair &line : lines)
            pty::closePair(&line);
    }

    pty::Pair &last() { return lines.back(); }

    std::vector<pty::Pair> lines;
    std::vector<HANDLE> held;
};

// One port more is refused before the line is touched, and is taken as soon
// as a slot comes free.
TEST_F(FullTable, OnePortMoreIsRefusedAndLeftAsItWas) {
    // The last line as another program left it: cooked, echoing, 38400.
    termios before;
    ASSERT_EQ(tcgetattr(last().slave, &before), 0);
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(last().slave, TCSANOW, &before), 0);

    EXPECT_EQ(openLine(last().path), INVALID_HANDLE_VALUE);
    termios after;
    ASSERT_EQ(tcgetattr(last().slave, &after), 0);
    EXPECT_TRUE(sameSettings(after, before)) << "the refused line's settings were changed";

    // Every handle names its port, up to the last slot.
    DCB settings{};
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(GetCommState(held[i], &settings), TRUE) << "port " << i;
    EXPECT_EQ(CloseHandle(held.back()), TRUE);
    EXPECT_EQ(GetCommState(held.back(), &settings), FALSE);
    held.back() = openLine(last().path);
    EXPECT_NE(held.back(), INVALID_HANDLE_VALUE);
}

// The parent's ports belong to calls that do not run in a child: the child
// starts with the whole table free, and the parent keeps its ports.
TEST_F(FullTable, AChildForkedMeanwhileHasItAllFree) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HANDLE own = openLine(last().path);
        const char ok = own != INVALID_HANDLE_VALUE && CloseHandle(own) == TRUE ? 1 : 0;
        _exit(write(report[1], &ok, 1) == 1 ? 0 : 1);
    }
    close(report[1]);
    // A child that hangs on a lock its parent held is given a generous while.
    pollfd entry = {report[0], POLLIN, 0};
    char ok = 0;
    const bool answered = poll(&entry, 1, 30000) == 1 && read(report[0], &ok, 1) == 1;
    if (!answered)
        kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(report[0]);
    EXPECT_TRUE(answered) << "the child hung";
    EXPECT_EQ(ok, 1) << "the child found no free slot";

    // The child's copies went without letting go of the parent's lock.
    DCB settings{};
    EXPECT_EQ(GetCommState(held.front(), &settings), TRUE);
    EXPECT_EQ(openLine(lines.front().path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openLine(last().path), INVALID_HANDLE_VALUE);
}

} // namespace
