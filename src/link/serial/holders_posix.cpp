// SPDX-License-Identifier: Apache-2.0
#include "holders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folder entries read at once: a few dozen.
const size_t entriesSize = 1024;

bool isNumber(const char *name) {
    return name[0] != '\0' && std::strspn(name, "0123456789") == std::strlen(name);
}

// Calls visit with the name of every numbered entry of folder until it says
// to stop; returns whether it did.
template <typename Visit> bool anyEntry(int folder, Visit visit) {
    char entries[entriesSize];
    for (;;) {
        const ssize_t got = getdents64(folder, entries, sizeof entries);
        if (got <= 0)
            return false;
        for (ssize_t at = 0; at < got;) {
            const dirent64 *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            if (isNumber(entry->d_name) && visit(entry->d_name))
                return true;
        }
    }
}

// Whether one of the descriptors in a process's fd folder, other than skip,
// is open on device.
bool holds(int proc, const char *process, dev_t device, const char *skip) {
    char fdFolder[32];
    const int length = std::snprintf(fdFolder, sizeof fdFolder, "%s/fd", process);
    if (length < 0 || static_cast<size_t>(length) >= sizeof fdFolder)
        return false;
    const int fds = openat(proc, fdFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0)
        return false;
    const bool found = anyEntry(fds, [&](const char *name) {
        struct stat target;
        return std::strcmp(name, skip) != 0 && fstatat(fds, name, &target, 0) == 0 &&
               S_ISCHR(target.st_mode) && target.st_rdev == device;
    });
    close(fds);
    return found;
}

} // namespace

bool openElsewhere(int fd) {
    struct stat own;
    if (fstat(fd, &own) != 0 || !S_ISCHR(own.st_mode))
        return false;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    const long self = static_cast<long>(getpid());
    // This descriptor's own entry, in this process's fd folder.
    char ownEntry[24];
    const int length = std::snprintf(ownEntry, sizeof ownEntry, "%d", fd);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof ownEntry) {
        close(proc);
        return false;
    }
    const bool found = anyEntry(proc, [&](const char *process) {
        const bool itself = std::strtol(process, nullptr, 10) == self;
        return holds(proc, process, own.st_rdev, itself ? ownEntry : "");
    });
    close(proc);
    return found;
}
