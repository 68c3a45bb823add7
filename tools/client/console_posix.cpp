// SPDX-License-Identifier: Apache-2.0
// The client's terminal on POSIX systems: Ctrl-C and the waiting notice, both
// written from signal handlers.
#include "console.h"

#include "library_facts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The notice and the Ctrl-C message are written from signal handlers.
char noticeText[512];
// At most 511, so showNotice stays within noticeText and leaves out the terminating zero.
size_t noticeLength = 0;

void writeToStderr(const char *text, size_t length) {
    while (length > 0) {
        // write may take only part of the text, so the loop goes on with the rest; an error or a
        // zero count drops what remains.
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void showNotice(int) {
    // The alarm can land between a failed call and the code that reads errno, so the value is put
    // back after write.
    const int saved = errno;
    writeToStderr(noticeText, noticeLength);
    errno = saved;
}

void interrupted(int) {
    const char message[] = "\nvurovod: stopped by Ctrl-C\n";
    writeToStderr(message, sizeof message - 1);
    // _exit may be called from a signal handler, exit may not: no atexit function runs and no
    // stdio buffer is flushed. 130 is 128 plus 2, the number of SIGINT.
    _exit(130);
}

void dropped(int) {}

} // namespace

bool stdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool stdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

void catchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void dropInterrupt() {
    struct sigaction action = {};
    action.sa_handler = dropped;
    // With SA_RESTART a blocked read resumes after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void startWaitingNotice(const std::string &shownPort, int delayMs) {
    if (isatty(STDERR_FILENO) != 1 || delayMs <= 0)
        return;
    const int length = std::snprintf(noticeText, sizeof noticeText,
                                     "vurovod: no answer yet from the reader on %s; still waiting "
                                     "(up to %d s for each byte), Ctrl-C stops\n",
                                     shownPort.c_str(), byteWaitSeconds);
    // snprintf returns the length the whole text needed, not what fitted: 600 becomes 511 here,
    // and an error (negative) becomes 0.
    noticeLength = length > 0 ? std::min(static_cast<size_t>(length), sizeof noticeText - 1) : 0;
    struct sigaction action = {};
    action.sa_handler = showNotice;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer = {};
    timer.it_value.tv_sec = delayMs / 1000;
    // 2500 ms becomes 2 s and 500000 microseconds. it_interval stays zero, so the alarm fires
    // once.
    timer.it_value.tv_usec = static_cast<suseconds_t>(delayMs % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void stopWaitingNotice() {
    // A zero it_value disarms the timer.
    itimerval timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
}
