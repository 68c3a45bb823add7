// SPDX-License-Identifier: Apache-2.0
// A host thread cancelled while it is inside a call: the call runs to its end
// first, so the port, its lock and its exclusivity are given back, later
// calls on the port work and a fork goes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "reader_line.h"
#include "vurovod.h"

namespace e2e {
namespace {

struct Call {
    const char *port;
    int result;
};

void *powerUpOn(void *argument) {
    Call *call = static_cast<Call *>(argument);
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t atrLen = 0;
    call->result = vuroVodPowerUp(0, atr, &atrLen, call->port);
    return nullptr;
}

// Reads the reader's log until a line holding text has come; false at its end.
bool logShows(FILE *log, const char *text) {
    char line[512];
    while (std::fgets(line, sizeof line, log) != nullptr) {
        if (std::string(line).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The child of a fork, calling nothing, ends at once; -1 if the fork does
// not come back or the child is not done within 20 s.
int forkAndWait() {
    int done[2];
    if (pipe(done) != 0)
        return -1;
    std::thread forker([&] {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        int status = -1;
        waitpid(child, &status, 0);
        const char code = WIFEXITED(status) ? static_cast<char>(WEXITSTATUS(status)) : 1;
        if (write(done[1], &code, 1) != 1)
            std::abort();
    });
    pollfd entry = {done[0], POLLIN, 0};
    char code = 1;
    const bool ended = poll(&entry, 1, 20000) == 1 && read(done[0], &code, 1) == 1;
    if (!ended) {
        forker.detach(); // a fork that hangs holds its thread for good
        return -1;
    }
    forker.join();
    close(done[0]);
    close(done[1]);
    return code;
}

TEST(CancelledCaller, TheCallEndsAndLeavesNothingBehind) {
    int logPipe[2];
    ASSERT_EQ(pipe(logPipe), 0);
    FILE *logWriter = fdopen(logPipe[1], "w");
    FILE *logReader = fdopen(logPipe[0], "r");
    ASSERT_NE(logWriter, nullptr);
    ASSERT_NE(logReader, nullptr);
    {
        // The reader answers after a second: the call waits inside the library.
        ReaderLine line(withFault("late=1000"), Start::Now, logWriter);
        Call call{line.port(), 1};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, powerUpOn, &call), 0);
        ASSERT_TRUE(logShows(logReader, "host:   power up"));
        ASSERT_EQ(pthread_cancel(thread), 0);
        void *ended = nullptr;
        ASSERT_EQ(pthread_join(thread, &ended), 0);
        EXPECT_EQ(call.result, 0) << "the call ran to its end";
        Call after{line.port(), 1};
        powerUpOn(&after);
        EXPECT_EQ(after.result, 0) << "the port, its lock and its exclusivity were given back";

        EXPECT_EQ(forkAndWait(), 0) << "a fork after the cancelled call goes through";
        line.stop();
    }
    // A fresh reader on a fresh line, and the port table is whole: every
    // slot the cancelled call took was given back.
    ReaderLine next;
    Call again{next.port(), 1};
    powerUpOn(&again);
    EXPECT_EQ(again.result, 0);
    std::fclose(logWriter);
    std::fclose(logReader);
}

} // namespace
} // namespace e2e
