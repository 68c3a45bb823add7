// SPDX-License-Identifier: Apache-2.0
#include "line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pcsc {

namespace {

int openLine(const char *port) {
    return open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// HOST and PORT of SCHEME://HOST:PORT, HOST without the brackets of an IPv6
// address; false when the name is not of that form.
bool splitServer(const char *port, char *host, size_t hostSize, const char **service) {
    const char *start = std::strstr(port, "://");
    if (start == nullptr)
        return false;
    start += 3;
    const char *colon = std::strrchr(start, ':');
    if (colon == nullptr || colon[1] == '\0')
        return false;
    const char *hostStart = start;
    const char *hostEnd = colon;
    if (*hostStart == '[' && hostEnd > hostStart && hostEnd[-1] == ']') {
        ++hostStart;
        --hostEnd;
    }
    const size_t length = static_cast<size_t>(hostEnd - hostStart);
    if (length == 0 || length >= hostSize)
        return false;
    std::memcpy(host, hostStart, length);
    host[length] = '\0';
    *service = colon + 1;
    return true;
}

bool samePeer(const sockaddr_storage &peer, const addrinfo *address) {
    if (peer.ss_family != address->ai_family)
        return false;
    if (peer.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&peer);
        const auto *b = reinterpret_cast<const sockaddr_in *>(address->ai_addr);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (peer.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&peer);
        const auto *b = reinterpret_cast<const sockaddr_in6 *>(address->ai_addr);
        return a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

} // namespace

bool hangUpConnection(const char *port) {
    char host[256];
    const char *service = nullptr;
    if (!splitServer(port, host, sizeof host, &service))
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    if (getaddrinfo(host, service, &hints, &addresses) != 0)
        return false;
    bool hungUp = false;
    DIR *fds = opendir("/proc/self/fd");
    for (dirent *entry = fds != nullptr ? readdir(fds) : nullptr; entry != nullptr;
         entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat info;
        if (*end != '\0' || end == entry->d_name || fd == dirfd(fds) ||
            fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        for (const addrinfo *address = addresses; address != nullptr; address = address->ai_next) {
            if (samePeer(peer, address) && shutdown(static_cast<int>(fd), SHUT_RDWR) == 0) {
                hungUp = true;
                break;
            }
        }
    }
    if (fds != nullptr)
        closedir(fds);
    freeaddrinfo(addresses);
    return hungUp;
}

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
