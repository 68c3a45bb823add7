// SPDX-License-Identifier: Apache-2.0
#include "line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsc {

namespace {

int openLine(const char *port) {
    return open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

dev_t deviceAt(const char *port) {
    struct stat info;
    return stat(port, &info) == 0 && S_ISCHR(info.st_mode) ? info.st_rdev : 0;
}

bool hangUpLine(const char *port, dev_t device) {
    const int fd = openLine(port);
    if (fd < 0)
        return false;
    struct stat info;
    if (device == 0 || fstat(fd, &info) != 0 || info.st_rdev != device) {
        close(fd);
        return false;
    }
    const bool hungUp = ioctl(fd, TIOCVHANGUP) == 0;
    close(fd);
    // The call it ends held the line exclusively, and its descriptor can no
    // longer give that back: a line that stays open elsewhere (a pseudo-
    // terminal's other side) would stay exclusive, and every later call would
    // take it for another program's. A fresh descriptor clears it.
    if (hungUp) {
        const int fresh = openLine(port);
        if (fresh >= 0 && fstat(fresh, &info) == 0 && info.st_rdev == device)
            ioctl(fresh, TIOCNXCL);
        if (fresh >= 0)
            close(fresh);
    }
    return hungUp;
}

bool isNetworkName(const char *port) {
    return std::strncmp(port, "rfc2217://", 10) == 0 || std::strncmp(port, "socket://", 9) == 0;
}

bool lineAway(const char *port, char *text, size_t size) {
    if (deviceAt(port) == 0) {
        std::snprintf(text, size, "no such serial port");
        return true;
    }
    const int fd = openLine(port);
    if (fd < 0) {
        std::snprintf(text, size, "the port cannot be opened: %s", std::strerror(errno));
        return true;
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    if (held)
        std::snprintf(text, size, "the port is held by another program");
    return held;
}

void describeLine(const char *port, char *text, size_t size) {
    const int fd = openLine(port);
    if (fd < 0) {
        std::snprintf(text, size, "the port cannot be opened: %s", std::strerror(errno));
        return;
    }
    // A null device or a plain file opens too, and the library refuses it.
    // The library locks the port while it uses it, as other serial programs do.
    if (isatty(fd) == 0)
        std::snprintf(text, size, "the port is no serial device (not a terminal)");
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        std::snprintf(text, size, "the port is held by another program");
    else
        std::snprintf(text, size, "the port opens");
    close(fd);
}

} // namespace pcsc
