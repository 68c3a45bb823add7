// SPDX-License-Identifier: Apache-2.0
// A host thread cancelled while it is inside a call: the call runs to its end
// first, so the port, its lock and its exclusivity are given back, later
// calls on the port work and a fork goes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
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

// Whether a fork goes through: the child says so on a pipe and ends. A fork
// that hangs (on a lock a cancelled call still held) ends the test by
// SIGALRM instead.
bool forkGoesThrough() {
    int said[2];
    if (pipe(said) != 0)
        return false;
    alarm(20);
    const pid_t child = fork();
    if (child == 0) {
        const char byte = 1;
        _exit(write(said[1], &byte, 1) == 1 ? 0 : 1);
    }
    alarm(0);
    close(said[1]);
    char byte = 0;
    const bool through = child > 0 && read(said[0], &byte, 1) == 1 && byte == 1;
    close(said[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return through;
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

        EXPECT_TRUE(forkGoesThrough()) << "a fork after the cancelled call";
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
