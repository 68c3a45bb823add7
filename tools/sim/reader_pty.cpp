// SPDX-License-Identifier: Apache-2.0
#include "reader_pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <vector>

#include "monotonic.h"
#include "session.h"

namespace sim {

namespace {

// The number of /dev/pts/N; -1 for another path.
long ptyNumber(const std::string &path) {
    const std::string prefix = "/dev/pts/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return -1;
    return std::strtol(path.c_str() + prefix.size(), nullptr, 10);
}

} // namespace

bool openReaderPty(pty::Pair *pair, std::string *error) {
    const char *what = "";
    if (!pty::openPair(pair, &what)) {
        const std::string reason = std::strerror(errno);
        if (std::string(what) == "open")
            *error = "cannot open a pseudo-terminal: " + reason;
        else if (std::string(what) == "unlock")
            *error = "cannot unlock the pseudo-terminal: " + reason;
        else
            *error = std::string("cannot open ") + pair->path + ": " + reason;
        return false;
    }
    // A serial line carries bytes as they are: no echo, no line editing.
    pty::makeRaw(pair->slave);
    termios tio;
    if (tcgetattr(pair->slave, &tio) == 0) {
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        tcsetattr(pair->slave, TCSANOW, &tio);
    }
    return true;
}

bool reopenReaderPty(pty::Pair *pair, const std::string &path, int stopFd, std::string *error) {
    // The system hands out the lowest free number: holding the lower ones
    // that are free reaches the old one once the host has let go of it.
    const size_t maxHeld = 64;
    const int64_t deadline = monotonic::nowNanos() + monotonic::nanosPerSecond;
    const long wanted = ptyNumber(path);
    for (;;) {
        std::vector<pty::Pair> held;
        pty::Pair fresh;
        bool opened = openReaderPty(&fresh, error);
        while (opened && fresh.path != path && ptyNumber(fresh.path) < wanted &&
               held.size() < maxHeld) {
            held.push_back(fresh);
            fresh = pty::Pair();
            opened = openReaderPty(&fresh, error);
        }
        for (pty::Pair &lower : held)
            pty::closePair(&lower);
        if (!opened)
            return false;
        if (fresh.path == path || monotonic::nowNanos() >= deadline) {
            *pair = fresh;
            return true;
        }
        pty::closePair(&fresh);
        if (!sleepUntil(monotonic::nowNanos() + monotonic::nanosPerSecond / 50, stopFd)) {
            error->clear();
            return false;
        }
    }
}

} // namespace sim
