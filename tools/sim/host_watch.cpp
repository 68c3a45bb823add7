// SPDX-License-Identifier: Apache-2.0
#include "host_watch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

std::thread watcher;
int changes = -1; // the inotify descriptor
int stopPipe[2] = {-1, -1};

// Another process still holding the line keeps it as it set it; once none
// is left, the line is nobody's.
void freeLineIfUnheld(int slave) {
    if (!pty::openElsewhere(slave))
        ioctl(slave, TIOCNXCL);
}

void watch(int slave) {
    for (;;) {
        pollfd fds[2] = {{changes, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0)
            return;
        // Each event is a close of the slave by some process.
        alignas(inotify_event) char events[4096];
        const ssize_t got = read(changes, events, sizeof events);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return;
        freeLineIfUnheld(slave);
    }
}

void closeAll() {
    for (int *fd : {&changes, &stopPipe[0], &stopPipe[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

} // namespace

bool startHostWatch(const pty::Pair &pair, std::string *error) {
    if (watcher.joinable()) {
        *error = "the line is watched already";
        return false;
    }
    changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (changes < 0 ||
        inotify_add_watch(changes, pair.path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0 ||
        pipe2(stopPipe, O_CLOEXEC) != 0) {
        *error = std::string("cannot watch ") + pair.path + ": " + std::strerror(errno);
        closeAll();
        return false;
    }
    watcher = std::thread(watch, pair.slave);
    return true;
}

void stopHostWatch() {
    if (!watcher.joinable())
        return;
    const char byte = 0;
    const ssize_t ignored = write(stopPipe[1], &byte, 1);
    (void)ignored;
    watcher.join();
    closeAll();
}

} // namespace sim
