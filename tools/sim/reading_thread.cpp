// SPDX-License-Identifier: Apache-2.0
#include "reading_thread.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// Reads what fd holds now and hands it on, once, or until it holds no more
// where drain (for a non-blocking fd); false at its end or on an error. With
// the reading's lock held.
bool readNow(ReadingThread *reading, bool drain) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(reading->fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // The thread gets here when catchUp has emptied a non-blocking fd between the thread's
        // poll and its lock; finding nothing must not end the reading.
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got <= 0)
            return false;
        // take runs with the lock held, so it must not call catchUp on the same reading, which
        // would lock the mutex twice.
        reading->take(chunk, static_cast<size_t>(got));
        if (!drain || static_cast<size_t>(got) < sizeof chunk)
            return true;
    }
}

void readUntilStopped(ReadingThread *reading, int stopFd) {
    const int fd = reading->fd;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The stop pipe is looked at before the data, so a steady stream on fd cannot hold up
        // stopReading.
        if ((fds[1].revents & POLLIN) != 0)
            break;
        const std::lock_guard<std::mutex> hold(reading->lock);
        if (!readNow(reading, false))
            break;
    }
    // Closing under the lock keeps catchUp from reading a descriptor already closed or reused; it
    // finds -1 and does nothing.
    const std::lock_guard<std::mutex> hold(reading->lock);
    close(fd);
    reading->fd = -1;
}

} // namespace

bool startReading(ReadingThread *reading, int fd,
                  const std::function<void(const char *, size_t)> &take, std::string *error) {
    // A thread that ended by itself at the end of fd stays joinable, so stopReading has to come
    // before another start.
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
    reading->fd = fd;
    reading->take = take;
    reading->thread = std::thread(readUntilStopped, reading, reading->stopPipe[0]);
    return true;
}

void catchUp(ReadingThread *reading) {
    const std::lock_guard<std::mutex> hold(reading->lock);
    if (reading->fd >= 0)
        readNow(reading, true);
}

void stopReading(ReadingThread *reading) {
    if (!reading->thread.joinable())
        return;
    const char byte = 0;
    const ssize_t ignored = write(reading->stopPipe[1], &byte, 1);
    (void)ignored;
    // The thread polls the pipe's read end, so both ends stay open until it has ended.
    reading->thread.join();
    for (int &fd : reading->stopPipe) {
        close(fd);
        fd = -1;
    }
}

} // namespace sim
