// SPDX-License-Identifier: Apache-2.0
// Bounded calls on Linux and other POSIX systems: one child process a call.
#include "bounded.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "vurovod.h"

namespace {

using Clock = std::chrono::steady_clock;

// The ports of calls that were stopped: the reader may still answer them.
std::set<std::string> stoppedLines;

// Ctrl-C during a bounded call wakes the wait through this pipe.
int wakeRead = -1;
int wakeWrite = -1;
volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    const int saved = errno;
    interrupted = 1;
    const char byte = 'i';
    if (write(wakeWrite, &byte, 1) < 0) {
        // The pipe is full: a wake-up is already waiting.
    }
    errno = saved;
}

bool closeOnExec(int fd) {
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool makeWakePipe() {
    if (wakeRead >= 0)
        return true;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    for (int fd : fds) {
        closeOnExec(fd);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    return true;
}

void drainWakePipe() {
    char bytes[64];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
}

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The client's own descriptor of the line for the length of a bounded call,
// without a lock: it keeps what the reader sends after the call has let go
// of the port, and it can clear the exclusivity a killed child left. -1 when
// the port is no terminal or cannot be opened (the library then gives -2).
int holdLine(const std::string &port) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && isatty(fd) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

bool exclusive(int fd) {
#ifdef TIOCGEXCL
    int value = 0;
    return ioctl(fd, TIOCGEXCL, &value) == 0 && value != 0;
#else
    (void)fd;
    return false;
#endif
}

enum class Heard { Silence, Bytes };

// Waits up to ms for the line to send something, and drops what it sends.
Heard listen(int fd, int ms) {
    pollfd line = {fd, POLLIN, 0};
    int ready = poll(&line, 1, ms);
    while (ready < 0 && errno == EINTR)
        ready = poll(&line, 1, ms);
    if (ready <= 0 || (line.revents & POLLIN) == 0)
        return Heard::Silence; // silent, or hung up: nothing more will come
    unsigned char bytes[256];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    return got > 0 ? Heard::Bytes : Heard::Silence;
}

// As the library does after a failed exchange: reads and drops until the line
// has been silent for VUROVOD_QUIET_MS, VUROVOD_SETTLE_MS at most. 0 once it
// is quiet, ERR_FORMAT while it still sends. A line that another program
// holds is left to it: the library refuses it anyway.
int settle(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(VUROVOD_SETTLE_MS);
    int result = 0;
    while (listen(fd, VUROVOD_QUIET_MS) == Heard::Bytes) {
        if (Clock::now() >= end) {
            result = ERR_FORMAT;
            break;
        }
    }
    flock(fd, LOCK_UN);
    return result;
}

// What the child sends back: the result, the library's text and the parts.
const size_t textSize = 128;

size_t answerSize(const std::vector<AnswerPart> &parts) {
    size_t size = sizeof(int) + textSize;
    for (const AnswerPart &part : parts)
        size += part.size;
    return size;
}

[[noreturn]] void runChild(const std::function<int()> &call, const std::vector<AnswerPart> &parts,
                           int out, pid_t parent) {
    signal(SIGINT, SIG_DFL);
#ifdef __linux__
    // Should the client die without killing it, the call goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent)
        _exit(1);
    const int result = call();
    std::vector<unsigned char> answer(answerSize(parts));
    std::memcpy(answer.data(), &result, sizeof result);
    char text[textSize] = "";
    zelkGetErrorInfo(result, text);
    std::memcpy(answer.data() + sizeof result, text, textSize);
    size_t at = sizeof result + textSize;
    for (const AnswerPart &part : parts) {
        std::memcpy(answer.data() + at, part.bytes, part.size);
        at += part.size;
    }
    size_t written = 0;
    while (written < answer.size()) {
        const ssize_t n = write(out, answer.data() + written, answer.size() - written);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            written += static_cast<size_t>(n);
    }
    _exit(0);
}

// Reads what is there of the answer; false once the pipe has ended.
bool readAnswer(int in, std::vector<unsigned char> &answer, size_t &have) {
    while (have < answer.size()) {
        const ssize_t n = read(in, answer.data() + have, answer.size() - have);
        if (n > 0) {
            have += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

Bounded unpack(const std::vector<unsigned char> &answer, const std::vector<AnswerPart> &parts) {
    Bounded bounded;
    std::memcpy(&bounded.result, answer.data(), sizeof bounded.result);
    char text[textSize];
    std::memcpy(text, answer.data() + sizeof bounded.result, textSize);
    text[textSize - 1] = '\0';
    bounded.text = text;
    size_t at = sizeof bounded.result + textSize;
    for (const AnswerPart &part : parts) {
        std::memcpy(part.bytes, answer.data() + at, part.size);
        at += part.size;
    }
    return bounded;
}

Bounded failed(int result) {
    Bounded bounded;
    bounded.result = result;
    char text[textSize] = "";
    zelkGetErrorInfo(result, text);
    bounded.text = text;
    return bounded;
}

// Waits for the child's answer until the deadline or Ctrl-C.
Stop waitForAnswer(int in, std::vector<unsigned char> &answer, size_t &have, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Ctrl-C typed at the terminal reaches the child too, which may die
        // of it before it answers: the call was stopped all the same.
        if (!readAnswer(in, answer, have) || have == answer.size())
            return have < answer.size() && interrupted ? Stop::Interrupted : Stop::None;
        if (interrupted)
            return Stop::Interrupted;
        const int wait = timeoutMs > 0 ? msLeft(deadline) : -1;
        if (wait == 0)
            return Stop::TimedOut;
        pollfd fds[2] = {{in, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            return Stop::None;
        drainWakePipe();
    }
}

// Runs the call in a child and waits for it; held is the client's own
// descriptor of the line, or -1.
Bounded runBounded(int held, int timeoutMs, const std::function<int()> &call,
                   const std::vector<AnswerPart> &parts) {
    int pipeFds[2];
    if (!makeWakePipe() || pipe(pipeFds) != 0)
        return failed(ERR_RECEIVE_TIMEOUT);
    closeOnExec(pipeFds[0]);
    closeOnExec(pipeFds[1]);
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    struct sigaction before = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    interrupted = 0;
    drainWakePipe();
    sigaction(SIGINT, &action, &before);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        if (held >= 0)
            close(held);
        close(pipeFds[0]);
        runChild(call, parts, pipeFds[1], parent);
    }
    close(pipeFds[1]);
    std::vector<unsigned char> answer(answerSize(parts));
    size_t have = 0;
    Stop stop = child < 0 ? Stop::None : waitForAnswer(pipeFds[0], answer, have, timeoutMs);
    if (child > 0) {
        if (stop != Stop::None)
            kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // An answer that came in just as the call was stopped is taken.
    if (stop != Stop::None) {
        readAnswer(pipeFds[0], answer, have);
        if (have == answer.size())
            stop = Stop::None;
    }
    close(pipeFds[0]);
    sigaction(SIGINT, &before, nullptr);
    if (stop != Stop::None) {
        Bounded bounded;
        bounded.stop = stop;
        return bounded;
    }
    // A child that died without its answer (it cannot, short of a crash)
    // delivered nothing.
    return have == answer.size() ? unpack(answer, parts) : failed(ERR_RECEIVE_TIMEOUT);
}

} // namespace

Bounded boundedCall(const std::string &port, int timeoutMs, bool interruptible,
                    const std::function<int()> &call, const std::vector<AnswerPart> &parts) {
    const int held = holdLine(port);
    const bool unsettled = stoppedLines.count(port) != 0;
    // The reader may still be answering a stopped call: nothing is sent
    // until the line has fallen silent.
    if (unsettled && held >= 0 && settle(held) != 0) {
        close(held);
        return failed(ERR_FORMAT);
    }
    const bool exclusiveBefore = held >= 0 && exclusive(held);
    Bounded bounded = runBounded(held, timeoutMs, call, parts);
    if (bounded.stop != Stop::None) {
        // The killed child never gave the line back: the exclusivity its
        // library set goes with the client's descriptor. And whatever the
        // card did with the command, its answer may still come.
        if (held >= 0 && !exclusiveBefore)
            ioctl(held, TIOCNXCL);
        stoppedLines.insert(port);
        if (bounded.stop == Stop::TimedOut && held >= 0 && settle(held) == 0)
            stoppedLines.erase(port);
    } else if (VUROVOD_HAS_REPLY(bounded.result)) {
        // After a stopped call a reply counts only when nothing follows it:
        // a reply followed by more may be the stopped command's.
        if (unsettled && held >= 0 && listen(held, VUROVOD_QUIET_MS) == Heard::Bytes)
            bounded = failed(ERR_FORMAT);
        else
            stoppedLines.erase(port);
    } else if (held >= 0) {
        // The call failed and its library let the line fall silent, but the
        // mark it keeps of that went with the child: the next call here
        // takes its reply only when nothing follows it, as in one process.
        stoppedLines.insert(port);
    }
    if (held >= 0)
        close(held);
    if (bounded.stop == Stop::Interrupted && !interruptible) {
        const char message[] = "\nvurovod: stopped by Ctrl-C\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
            // Nothing more can be said.
        }
        _exit(130);
    }
    return bounded;
}

void settleStoppedLines() {
    for (const std::string &port : stoppedLines) {
        const int held = holdLine(port);
        if (held >= 0) {
            settle(held);
            close(held);
        }
    }
    stoppedLines.clear();
}
