// SPDX-License-Identifier: Apache-2.0
// A host that forks while its threads are inside calls, as pre-fork servers
// and Python's multiprocessing do. Each child makes one call on a port no one
// else uses; the parent's threads go on calling on their own ports, and their
// ports must stay usable while a child lives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

const size_t callingThreads = 8;

// Under valgrind or a sanitizer every call and every fork is many times
// dearer (3,000 forks took half a minute in a plain build, eight minutes under
// AddressSanitizer on two cores); a tenth of the forks still takes every path
// of the fork handlers many times over.
size_t forkCount() {
    return testsupport::underValgrind() || VUROVOD_TEST_SANITIZED ? 300 : 3000;
}

// A child that has not answered by then hangs: far longer than one call takes
// on the busiest machine.
const int childAnswerMs = 30000;
const auto callsBound = std::chrono::seconds(60);
const size_t emptySlot = 1;

sim::Options readerOptions(unsigned char index) {
    sim::Options options = withEmptySlot(emptySlot);
    options.atr = {0x3B, 0x02, 0x14, index};
    return options;
}

bool powersUpWithAtr(const char *port, const sim::Bytes &expected) {
    unsigned char atr[254] = {};
    uint32_t atrLen = 0;
    return vuroVodPowerUp(0, atr, &atrLen, port) == 0 && sim::Bytes(atr, atr + atrLen) == expected;
}

// The parent's threads: each its own reader, and a count of finished calls
// the forking thread waits on.
class Callers {
  public:
    Callers() {
        for (size_t i = 0; i < callingThreads; ++i)
            lines_.push_back(
                std::make_unique<ReaderLine>(readerOptions(static_cast<unsigned char>(i))));
        calls_ = std::vector<size_t>(callingThreads, 0);
        for (size_t i = 0; i < callingThreads; ++i)
            threads_.emplace_back(&Callers::call, this, i);
    }

    ~Callers() { stop(); }

    void stop() {
        stopping_ = true;
        for (std::thread &thread : threads_)
            thread.join();
        threads_.clear();
    }

    std::vector<size_t> calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }

    // Waits until every thread has finished two more calls than in before:
    // the one it may have been in, and one begun after.
    bool twoMoreCalls(const std::vector<size_t> &before) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, callsBound, [&] {
            for (size_t i = 0; i < callingThreads; ++i)
                if (calls_[i] < before[i] + 2)
                    return false;
            return true;
        });
    }

    size_t wrong() const { return wrong_; }
    const std::string &firstWrong() const { return firstWrong_; }

  private:
    // A power-up with the reader's own ATR, then one of the empty slot (251),
    // which writes the status message, read back at once.
    void call(size_t index) {
        const char *port = lines_[index]->port();
        const sim::Bytes atr = readerOptions(static_cast<unsigned char>(index)).atr;
        const std::string noCard = "[6000]";
        for (size_t n = 0; !stopping_; ++n) {
            bool ok = false;
            std::string what;
            if (n % 2 == 0) {
                ok = powersUpWithAtr(port, atr);
                what = "power-up";
            } else {
                unsigned char scratch[254];
                uint32_t length = 0;
                const int result =
                    vuroVodPowerUp(static_cast<int>(emptySlot), scratch, &length, port);
                ok = result == 251 && statusMessage().compare(0, noCard.size(), noCard) == 0;
                what = "empty slot gave " + std::to_string(result);
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (!ok && wrong_++ == 0)
                firstWrong_ =
                    "reader " + std::to_string(index) + ", call " + std::to_string(n) + ": " + what;
            ++calls_[index];
            changed_.notify_all();
        }
    }

    std::vector<std::unique_ptr<ReaderLine>> lines_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<size_t> calls_;
    size_t wrong_ = 0;
    std::string firstWrong_;
};

// What a child reports through its pipe.
enum ChildResult : char { Right = 'R', Wrong = 'W', TimedOut = 'T' };

// In the child: one power-up on the free port and a look at the status
// message, then wait to be let go, so the parent calls while the child lives.
[[noreturn]] void beChild(const char *port, const sim::Bytes &atr, int report, int release) {
    const unsigned char expectedAtr[4] = {atr[0], atr[1], atr[2], atr[3]};
    unsigned char got[254] = {};
    uint32_t gotLen = 0;
    const int result = vuroVodPowerUp(0, got, &gotLen, port);
    char text[128];
    zelkGetErrorInfo(231, text);
    char answer = Wrong;
    if (result == 0 && gotLen == 4 && std::memcmp(got, expectedAtr, 4) == 0)
        answer = Right;
    else if (result == ERR_RECEIVE_TIMEOUT)
        answer = TimedOut;
    char byte = 0;
    if (write(report, &answer, 1) != 1 || read(release, &byte, 1) < 0)
        _exit(1);
    _exit(0);
}

TEST(ForkingHost, ChildrenCallWhileTheParentsThreadsGoOn) {
    const sim::Options childOptions = readerOptions(0xC0);
    ReaderLine childLine(childOptions);
    Callers callers;

    size_t hung = 0;
    size_t timedOut = 0;
    size_t wrong = 0;
    size_t parentStalled = 0;
    const size_t forks = forkCount();
    for (size_t i = 0; i < forks; ++i) {
        int report[2];
        int release[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        const std::vector<size_t> before = callers.calls();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Should the parent die, the child's wait ends with the pipe.
            close(report[0]);
            close(release[1]);
            beChild(childLine.port(), childOptions.atr, report[1], release[0]);
        }
        close(report[1]);
        close(release[0]);

        pollfd entry = {report[0], POLLIN, 0};
        char answer = 0;
        if (poll(&entry, 1, childAnswerMs) == 1 && read(report[0], &answer, 1) == 1) {
            timedOut += answer == TimedOut;
            wrong += answer == Wrong;
            // The child still lives: the parent's ports, some of which were
            // busy when it was forked, must take new calls.
            if (!callers.twoMoreCalls(before))
                ++parentStalled;
            const char go = 0;
            EXPECT_EQ(write(release[1], &go, 1), 1);
        } else {
            ++hung;
            kill(child, SIGKILL);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        close(report[0]);
        close(release[1]);
    }
    callers.stop();

    EXPECT_EQ(hung, 0u) << "of " << forks << " children";
    EXPECT_EQ(timedOut, 0u) << "children whose call gave -2";
    EXPECT_EQ(wrong, 0u) << "children whose call gave a wrong result";
    EXPECT_EQ(parentStalled, 0u);
    EXPECT_EQ(callers.wrong(), 0u) << "first: " << callers.firstWrong();
}

} // namespace
} // namespace e2e
