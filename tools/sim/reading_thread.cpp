// SPDX-License-Identifier: Apache-2.0
#include "reading_thread.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// Passes what a descriptor delivers to a callback on a separate thread. startReading makes a pipe
// and starts the thread, which polls the descriptor and the pipe together; stopReading writes a
// byte to the pipe to end that wait. The callback runs on the new thread, so data it shares with
// others needs locking.
void readUntilStopped(int fd, int stopFd, const std::function<void(const char *, size_t)> &take) {
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((fds[1].revents & POLLIN) != 0)
            break;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        take(chunk, static_cast<size_t>(got));
    }
    close(fd);
}

} // namespace

bool startReading(ReadingThread *reading, int fd,
                  const std::function<void(const char *, size_t)> &take, std::string *error) {
    // A thread that finished at the end of fd is still joinable, so stopReading must come before
    // another start.
    if (reading->thread.joinable()) {
        *error = "read already";
        close(fd);
        return false;
    }
    if (pipe2(reading->stopPipe, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    reading->thread = std::thread(readUntilStopped, fd, reading->stopPipe[0], take);
    return true;
}

void stopReading(ReadingThread *reading) {
    if (!reading->thread.joinable())
        return;
    const char byte = 0;
    const ssize_t ignored = write(reading->stopPipe[1], &byte, 1);
    (void)ignored;
    // Joined before the pipe is closed, because the thread may poll its read end until then.
    reading->thread.join();
    for (int &fd : reading->stopPipe) {
        close(fd);
        fd = -1;
    }
}

} // namespace sim
