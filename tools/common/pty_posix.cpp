// SPDX-License-Identifier: Apache-2.0
#include "pty.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace pty {

// The master is opened first, since the slave's path comes from it and the slave opens only once
// unlocked. The descriptors reach pair only after every step has worked; path may be filled before
// a failure.
bool openPair(Pair *pair, const char **what) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *what = "open";
        return false;
    }
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, pair->path, sizeof pair->path) != 0) {
        // close may overwrite errno, so the failed step's value is kept across it.
        const int error = errno;
        close(master);
        errno = error;
        *what = "unlock";
        return false;
    }
    const int slave = open(pair->path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const int error = errno;
        close(master);
        errno = error;
        *what = "slave";
        return false;
    }
    pair->master = master;
    pair->slave = slave;
    return true;
}

bool makeRaw(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    // Changes only the settings just read, so the line speed stays as it was.
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void closePair(Pair *pair) {
    if (pair->slave >= 0)
        close(pair->slave);
    if (pair->master >= 0)
        close(pair->master);
    // With -1 stored, a second call closes nothing, not even a reused descriptor number.
    pair->slave = -1;
    pair->master = -1;
}

} // namespace pty
