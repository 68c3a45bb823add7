// SPDX-License-Identifier: Apache-2.0
// The trace lives in the home directory of the user running the host.
#include "trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trace_file.h"

namespace {

// The password database's record of the account, when HOME does not name the
// home: kept out of the caller's stack, which a host may have made small.
char accountRecord[4096];
pthread_mutex_t accountLock = PTHREAD_MUTEX_INITIALIZER;

// A lookup may be under way in another thread when the host forks: the lock
// is held across fork(), so the child gets it free.
void lockAccountBeforeFork() {
    pthread_mutex_lock(&accountLock);
}

void unlockAccountAfterFork() {
    pthread_mutex_unlock(&accountLock);
}

const int accountForkHandlers =
    pthread_atfork(lockAccountBeforeFork, unlockAccountAfterFork, unlockAccountAfterFork);

int openFolder(const char *path) {
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder the trace goes into (traceFolder), open; -1 when there is none.
int openHome() {
    pthread_mutex_lock(&accountLock);
    const char *folder = traceFolder(accountRecord, sizeof accountRecord);
    const int fd = folder != nullptr ? openFolder(folder) : -1;
    pthread_mutex_unlock(&accountLock);
    return fd;
}

// A regular file of the running user with no other name; its size in size.
bool isOwnPlainFile(int fd, off_t *size) {
    struct stat file;
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != geteuid() ||
        file.st_nlink != 1)
        return false;
    *size = file.st_size;
    return true;
}

// True when the host runs under a file-size limit (ulimit -f, LimitFSIZE=)
// that the entry would pass. A write past it would raise SIGXFSZ, which ends
// the host unless it handles it.
bool wouldPassSizeLimit(off_t size, size_t length, bool *limited) {
    rlimit limit;
    *limited = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    return *limited && static_cast<rlim_t>(size) + length > limit.rlim_cur;
}

// Writes the entry with one append and tells whether all of it went in. A
// write cut short (a full disk, a file at the size limit) is not continued.
bool appendWhole(int fd, const char *entry, size_t length, size_t *written) {
    *written = 0;
    for (;;) {
        const ssize_t put = write(fd, entry, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put > 0)
            *written = static_cast<size_t>(put);
        return put >= 0 && static_cast<size_t>(put) == length;
    }
}

// Cuts off the part of an entry that a short write left at the end of the
// file, so that the file holds only whole entries. Whatever another writer
// appended after it stays.
void undoPartial(int fd, size_t written) {
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat file;
    if (written == 0 || end < static_cast<off_t>(written) || fstat(fd, &file) != 0 ||
        file.st_size != end)
        return;
    while (ftruncate(fd, end - static_cast<off_t>(written)) != 0 && errno == EINTR) {
    }
}

bool sizeSignalPending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Takes back a SIGXFSZ that the write raised for this thread while it was
// blocked, so that it never reaches the host.
void dropSizeSignal() {
    if (!sizeSignalPending())
        return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    const timespec now = {0, 0};
    while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
}

// Appends the entry whole, or takes back what went in of it.
void appendEntry(int fd, const char *entry, size_t length) {
    size_t written = 0;
    if (!appendWhole(fd, entry, length, &written))
        undoPartial(fd, written);
}

// Under a size limit another writer may still take the file to it first: the
// signal of that write is held back and dropped. One that was already waiting
// is the host's, not ours to take.
void appendHoldingSizeSignal(int fd, const char *entry, size_t length) {
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGXFSZ);
    if (pthread_sigmask(SIG_BLOCK, &blocked, &before) != 0)
        return; // the entry is dropped rather than risk the signal
    const bool hostSignal = sizeSignalPending();
    appendEntry(fd, entry, length);
    if (!hostSignal)
        dropSizeSignal();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

void traceAppend(char *entry, size_t room, TraceFormat format, const void *what) {
    const int home = openHome();
    if (home < 0)
        return;
    // The trace holds card data: only its owner may read it. An existing
    // file keeps the permissions it has. Whatever else stands at the path (a
    // FIFO that would block the exchange, a link to another file, another
    // user's file) is left alone and the entry dropped.
    const int fd = openat(
        home, traceFileName,
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    close(home);
    if (fd < 0)
        return;
    off_t size = 0;
    bool limited = false;
    if (!isOwnPlainFile(fd, &size)) {
        close(fd);
        return;
    }
    const size_t length = format(entry, room, what);
    if (wouldPassSizeLimit(size, length, &limited)) {
        close(fd);
        return;
    }
    if (limited)
        appendHoldingSizeSignal(fd, entry, length);
    else
        appendEntry(fd, entry, length);
    close(fd);
}
