// SPDX-License-Identifier: Apache-2.0
// The trace lives in the home directory of the user running the host.
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char traceName[] = "VUROVOD.log";

// Writes the trace path into path; false when no home directory is known.
bool tracePath(char *path, size_t size) {
    const char *home = std::getenv("HOME");
    char record[4096];
    passwd entry;
    if (home == nullptr || home[0] == '\0') {
        passwd *found = nullptr;
        if (getpwuid_r(getuid(), &entry, record, sizeof record, &found) != 0 || found == nullptr)
            return false;
        home = found->pw_dir;
    }
    const int length = std::snprintf(path, size, "%s/%s", home, traceName);
    return length > 0 && static_cast<size_t>(length) < size;
}

// A regular file of the running user with no other name.
bool isOwnPlainFile(int fd) {
    struct stat file;
    return fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
           file.st_nlink == 1;
}

} // namespace

void traceAppend(const char *entry, size_t length) {
    char path[4096];
    if (!tracePath(path, sizeof path))
        return;
    // The trace holds card data: only its owner may read it. An existing
    // file keeps the permissions it has. Whatever else stands at the path (a
    // FIFO that would block the exchange, a link to another file, another
    // user's file) is left alone and the entry dropped.
    const int fd = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    if (!isOwnPlainFile(fd)) {
        close(fd);
        return;
    }
    while (length > 0) {
        const ssize_t written = write(fd, entry, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        entry += written;
        length -= static_cast<size_t>(written);
    }
    close(fd);
}
