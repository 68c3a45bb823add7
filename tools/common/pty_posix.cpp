// SPDX-License-Identifier: Apache-2.0
#include "pty.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace pty {

bool openPair(Pair *pair, const char **what) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *what = "open";
        return false;
    }
    // The slave cannot be opened until it has been granted and unlocked, so these steps come
    // before the open below.
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, pair->path, sizeof pair->path) != 0) {
        // close may overwrite errno, so the cause of the failure is saved around it.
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
    // The descriptors are stored once everything has worked, so after a failure closePair finds
    // nothing new to close.
    pair->master = master;
    pair->slave = slave;
    return true;
}

bool makeRaw(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void closePair(Pair *pair) {
    if (pair->slave >= 0)
        close(pair->slave);
    if (pair->master >= 0)
        close(pair->master);
    // With -1 in both fields a second call closes nothing, even if the numbers have been reused
    // for other files.
    pair->slave = -1;
    pair->master = -1;
}

namespace {

bool isNumber(const char *name) {
    // Keeps the numbered entries of a /proc folder and skips "." and ".." as well as names such as
    // "self".
    return name[0] != '\0' && std::strspn(name, "0123456789") == std::strlen(name);
}

// Whether one of the process's descriptors (the entries of fdDir) is open on
// device.
bool holds(const char *fdDir, dev_t device) {
    DIR *fds = opendir(fdDir);
    // The process may have ended meanwhile or belong to another user; either way it counts as not
    // holding the device.
    if (fds == nullptr)
        return false;
    bool found = false;
    while (dirent *entry = readdir(fds)) {
        char path[512];
        struct stat info;
        // A path that was cut short or a descriptor closed since the listing is passed over, and
        // the search goes on.
        if (!isNumber(entry->d_name) ||
            std::snprintf(path, sizeof path, "%s/%s", fdDir, entry->d_name) >=
                static_cast<int>(sizeof path) ||
            stat(path, &info) != 0)
            continue;
        // stat follows the link to the opened file. st_rdev is the device that file stands for,
        // while st_dev would be the file system it lies on.
        if (S_ISCHR(info.st_mode) && info.st_rdev == device) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

} // namespace

bool openElsewhere(int fd) {
    struct stat own;
    DIR *proc = opendir("/proc");
    if (fstat(fd, &own) != 0 || proc == nullptr) {
        if (proc != nullptr)
            closedir(proc);
        return false;
    }
    char self[32];
    std::snprintf(self, sizeof self, "%ld", static_cast<long>(getpid()));
    bool found = false;
    while (dirent *process = readdir(proc)) {
        char fdDir[300];
        // This process is left out, since it has the terminal open itself through fd.
        if (!isNumber(process->d_name) || std::strcmp(process->d_name, self) == 0)
            continue;
        std::snprintf(fdDir, sizeof fdDir, "/proc/%s/fd", process->d_name);
        if (holds(fdDir, own.st_rdev)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace pty
