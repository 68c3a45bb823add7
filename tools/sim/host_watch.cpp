// SPDX-License-Identifier: Apache-2.0
#include "host_watch.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "link/holders.h"
#include "reading_thread.h"

namespace sim {

namespace {

ReadingThread watcher;

// A host that closed the line as it should gave it back itself, and there
// is nothing to do. Another process still holding the line keeps it as it
// set it; once none is left, the line is nobody's.
void freeLineIfUnheld(int slave) {
    int exclusive = 1;
    if (ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive == 0)
        return;
    if (!openElsewhere(slave))
        ioctl(slave, TIOCNXCL);
}

} // namespace

bool startHostWatch(const pty::Pair &pair, std::string *error) {
    // Each event read is a close of the slave by some process.
    const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (changes < 0 ||
        inotify_add_watch(changes, pair.path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        *error = std::string("cannot watch ") + pair.path + ": " + std::strerror(errno);
        if (changes >= 0)
            close(changes);
        return false;
    }
    const int slave = pair.slave;
    return startReading(
        &watcher, changes, [slave](const char *, size_t) { freeLineIfUnheld(slave); }, error);
}

void stopHostWatch() {
    stopReading(&watcher);
}

} // namespace sim
