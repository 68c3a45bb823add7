// SPDX-License-Identifier: Apache-2.0
#include "host_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "link/serial/holders.h"
#include "reading_thread.h"

namespace sim {

namespace {

ReadingThread watcher;

// Whether some process holds a flock lock on the line. A library host holds
// one for its whole call, from before it makes the line exclusive until after
// it clears that again; a host killed in the middle of a call lets go of it
// as its descriptor closes. The kernel's list of locks names each by the
// device and inode of its file ("1: FLOCK  ADVISORY  WRITE 1234 00:1e:15 0
// EOF"; a process waiting for one is a line "1: -> FLOCK ..."), so one read
// of it answers what a look through every process's descriptors would. The
// watch never takes the lock itself: a host opening the line at that moment
// would be refused.
bool flockHeld(int slave) {
    struct stat line;
    if (fstat(slave, &line) != 0)
        return false;
    char wanted[48];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(line.st_dev), minor(line.st_dev),
                  static_cast<unsigned long long>(line.st_ino));
    FILE *locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return false;
    bool held = false;
    char entry[256];
    while (!held && std::fgets(entry, sizeof entry, locks) != nullptr) {
        char kind[16];
        char file[48];
        held = std::sscanf(entry, "%*d: %15s %*s %*s %*d %47s", kind, file) == 2 &&
               std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, wanted) == 0;
    }
    std::fclose(locks);
    return held;
}

bool exclusive(int slave) {
    int set = 1;
    return ioctl(slave, TIOCGEXCL, &set) != 0 || set != 0;
}

// A host that closed the line as it should gave it back itself, and there
// is nothing to do; nor while a host holds the line locked (the next one may
// well have opened it by the time the close is seen). Another process still
// holding the line keeps it as it set it; once none is left, the line is
// nobody's. Only then is every process looked through. A host may have let
// go of the lock, and of the exclusivity just before, while the list was
// read: the line is asked again before the look.
void freeLineIfUnheld(int slave) {
    if (!exclusive(slave) || flockHeld(slave) || !exclusive(slave))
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
