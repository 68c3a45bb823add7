// SPDX-License-Identifier: Apache-2.0
// The serial calls over POSIX termios, for platforms without the Win32 API.
//
// A handle names a slot of a fixed table (no heap) together with the slot's
// generation, so a handle that was closed stays invalid even after its slot is
// reused. The table is shared by every thread of the host: slots are taken and
// given back under a lock, and a handle is checked against its slot's key
// without one (every serial call checks its handle, several times for each
// reply byte). Each port's own data belong to the thread using it. The line's
// settings are kept with the handle, so they are read from the device once per
// open and written only when they change.
//
// A host may fork while other threads are inside calls. Every descriptor the
// library has is in the table whenever fork() runs, and the child frees every
// slot and closes its own copy of the descriptor, touching nothing else: the
// line, its lock and its settings belong to the call in the parent.
//
// The descriptor is kept non-blocking. One read() takes all the line has (up
// to a reply's worth) and the following ReadFile calls are served from what it
// brought, so a reply read byte by byte costs a system call per burst, not per
// byte. When nothing is kept, a read is shaped by what the line did last: after
// a write, or when the last read took all there was, it waits with poll and
// then reads; otherwise it reads at once. While the link expects more of a
// reply than the line has brought, it sleeps until the line can have brought
// them instead (see fillAhead), so a reply at 9600 baud costs a handful of
// wake-ups, not one a byte.
#include "comm_posix.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "holders.h"
#include "../network/network_port.h"
#include "termios_settings.h"

namespace {

// Bytes one read() may take: more than a whole reply frame.
const size_t readAheadSize = 640;

struct Port {
    std::atomic<uint32_t> key; // the slot's generation, shifted left, and 1 while open
    int fd;
    bool exclusive;        // the library set the line's exclusivity and clears it on close
    bool stalled;          // a write found the line's output stopped: the line is given up
    termios settings;      // the line as it is now set
    COMMTIMEOUTS timeouts; // kept with the handle, as the driver would
    bool expectWait;       // the next byte is probably not there yet: wait before reading
    unsigned char ahead[readAheadSize]; // read from the line, not yet handed out
    size_t aheadFrom;
    size_t aheadTo;
    // The reply being read, at the line's pace.
    DWORD due;             // bytes the link expects from the line beyond those read
    long long emptiedNs;   // when a read last took all there was: what comes next came after it
    bool atLinePace;       // since the last write the line brought nothing faster than its speed
    long long characterNs; // one character's time on the line as set; 0 when unknown
    // The line's schedule: a byte read had come by paceFromNs, and paced more
    // have been read since; the next to come comes by paceFromNs + (paced + 1)
    // character times, and so on.
    long long paceFromNs; // 0: not known (since the last write, or the line fell behind)
    long long paced;
};

bool sameTimeouts(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

Port ports[commPortSlots];
pthread_mutex_t portsLock = PTHREAD_MUTEX_INITIALIZER;

// Held shared from claiming a slot to putting the opened descriptor in it, and
// from taking the descriptor out to closing it; taken exclusively before
// fork() until the table's lock is held. A thread that comes in after that
// waits for the table's lock before its descriptor moves (the slot is claimed
// before the open, given back before the close), so a child never has a
// descriptor of the library that its table does not name. A slow close (a
// line draining its output) holds up neither other ports nor other opens,
// only a fork.
pthread_rwlock_t descriptorsLock = PTHREAD_RWLOCK_INITIALIZER;

// A handle is the slot's index + 1 in its low bits, the generation above.
const unsigned indexBits = 9;
static_assert(commPortSlots < (1u << indexBits), "every slot index fits a handle");
const uint32_t generationMask = (1u << (32 - indexBits)) - 1;

HANDLE makeHandle(unsigned index, uint32_t generation) {
    const uintptr_t value =
        (static_cast<uintptr_t>(generation & generationMask) << indexBits) | (index + 1);
    return reinterpret_cast<HANDLE>(value);
}

const uint32_t openBit = 1;

uint32_t generationOf(uint32_t key) {
    return (key >> 1) & generationMask;
}

Port *findPort(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t index = (value & ((1u << indexBits) - 1)) - 1;
    if (handle == INVALID_HANDLE_VALUE || index >= commPortSlots)
        return nullptr;
    Port *port = &ports[index];
    const uint32_t key = port->key.load(std::memory_order_acquire);
    if ((key & openBit) == 0 ||
        makeHandle(static_cast<unsigned>(index), generationOf(key)) != handle)
        return nullptr;
    return port;
}

// Takes a free slot, before anything touches the line, and returns its handle,
// or INVALID_HANDLE_VALUE when every slot is in use. The caller holds
// descriptorsLock shared and puts the descriptor in the slot.
HANDLE claimPort() {
    HANDLE handle = INVALID_HANDLE_VALUE;
    pthread_mutex_lock(&portsLock);
    for (unsigned index = 0; index < commPortSlots; ++index) {
        Port &port = ports[index];
        const uint32_t key = port.key.load(std::memory_order_relaxed);
        if ((key & openBit) != 0)
            continue;
        port.fd = -1;
        port.exclusive = false;
        port.stalled = false;
        port.timeouts = COMMTIMEOUTS{};
        port.expectWait = true;
        port.aheadFrom = 0;
        port.aheadTo = 0;
        port.due = 0;
        port.emptiedNs = 0;
        port.atLinePace = true;
        port.characterNs = 0;
        port.paceFromNs = 0;
        port.paced = 0;
        const uint32_t generation = (generationOf(key) + 1) & generationMask;
        port.key.store(generation << 1 | openBit, std::memory_order_release);
        handle = makeHandle(index, generation);
        break;
    }
    pthread_mutex_unlock(&portsLock);
    return handle;
}

void releasePort(Port *port) {
    pthread_mutex_lock(&portsLock);
    const uint32_t key = port->key.load(std::memory_order_relaxed);
    port->key.store(key & ~openBit, std::memory_order_release);
    pthread_mutex_unlock(&portsLock);
}

// Gives the slot back and closes its descriptor (when it has one); the line's
// exclusivity is cleared only when the library set it. The lock is let go
// before the close: while anything else holds a reference to the open file (a
// child forked meanwhile that has not yet closed its copy, a spawned program
// before its exec, a look into /proc), the close alone would leave the port
// locked, and the next call on it would be refused. The caller holds
// descriptorsLock shared. Returns what close() returned.
int dropPort(Port *port) {
    const int fd = port->fd;
    if (fd < 0) {
        releasePort(port);
        return 0;
    }
    if (port->exclusive)
        ioctl(fd, TIOCNXCL);
    // What a stopped line could not take is dropped, or close() would wait
    // for it to drain.
    if (port->stalled)
        tcflush(fd, TCOFLUSH);
    flock(fd, LOCK_UN);
    releasePort(port);
    return close(fd);
}

// The line is held exclusively (TIOCEXCL) by another program: only root gets
// this far then, and root leaves it alone as well. A line left exclusive by a
// program that ended without closing it (killed in the middle of a call,
// while a bridge such as socat or ser2net keeps the far end open) is nobody's:
// its exclusivity is cleared and the line used. Only a line that is exclusive
// costs the look for other holders.
bool heldExclusively(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0)
        return false;
    if (openElsewhere(fd))
        return true;
    ioctl(fd, TIOCNXCL);
    return false;
#else
    (void)fd;
    return false;
#endif
}

// The host's own controlling terminal, by its name or as /dev/tty, is where
// people type, not a reader's line. The kernel tells a terminal's session only
// to that session (and on a pseudo-terminal's master side), so this is the
// one terminal in use that a descriptor alone shows.
bool ownSessionsTerminal(int fd) {
    pid_t session = 0;
    return ioctl(fd, TIOCGSID, &session) == 0;
}

// Waits out every descriptor in transit, then holds the table across fork().
void lockBeforeFork() {
    pthread_rwlock_wrlock(&descriptorsLock);
    pthread_mutex_lock(&portsLock);
    pthread_rwlock_unlock(&descriptorsLock);
}

void unlockAfterFork() {
    pthread_mutex_unlock(&portsLock);
}

// Every port in use belongs to a call that runs in the parent, not here. The
// threads that held descriptorsLock shared at the fork are not here either,
// so it starts afresh.
void freePortsInChild() {
    for (Port &port : ports) {
        const uint32_t key = port.key.load(std::memory_order_relaxed);
        if ((key & openBit) == 0)
            continue;
        close(port.fd);
        port.key.store(key & ~openBit, std::memory_order_relaxed);
    }
    pthread_rwlock_init(&descriptorsLock, nullptr);
    pthread_mutex_unlock(&portsLock);
}

// Registered when the library is loaded; glibc forgets them when it is unloaded.
const int forkHandlers = pthread_atfork(lockBeforeFork, unlockAfterFork, freePortsInChild);

// Hands out up to toRead of the bytes kept from the last read().
DWORD takeAhead(Port *port, void *buffer, DWORD toRead) {
    const size_t kept = port->aheadTo - port->aheadFrom;
    const size_t count = toRead < kept ? toRead : kept;
    // Nearly always one byte: a loop costs less than a call to memcpy.
    unsigned char *out = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < count; ++i)
        out[i] = port->ahead[port->aheadFrom + i];
    port->aheadFrom += count;
    return static_cast<DWORD>(count);
}

const long long nanosPerMs = 1000000;

long long nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long long nowMs() {
    return nowNs() / nanosPerMs;
}

// Waits for events on fd until deadlineNs (negative: no deadline), to the
// nanosecond. Returns the events seen, 0 on time-out, -1 on error. An
// interrupted wait goes on with the time that is left.
int waitFor(int fd, short events, long long deadlineNs) {
    for (;;) {
        timespec timeout = {0, 0};
        if (deadlineNs >= 0) {
            const long long left = deadlineNs - nowNs();
            if (left > 0)
                timeout = {static_cast<time_t>(left / 1000000000),
                           static_cast<long>(left % 1000000000)};
        }
        pollfd entry = {fd, events, 0};
        const int ready = ppoll(&entry, 1, deadlineNs >= 0 ? &timeout : nullptr, nullptr);
        if (ready > 0)
            return entry.revents;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

long long deadlineAfter(DWORD multiplier, DWORD constant, DWORD bytes) {
    const long long total = static_cast<long long>(multiplier) * bytes + constant;
    return total > 0 ? nowNs() + total * nanosPerMs : -1;
}

// How long a write may wait for the line to take its bytes when the port sets
// no write time-out: the longest frame takes 0.56 s at 9600 baud, so a line
// still not taking it after 2 s (its output stopped by another holder's
// tcflow, or by an XOFF with output flow control on) never will.
const long long stalledWriteNs = 2000 * nanosPerMs;

enum class Filled { Bytes, TimedOut, Failed };

// A reply's bytes come at the line's pace, at 9600 baud one each 1.04 ms,
// and waiting for them with poll would wake the host for every one. Once the
// link has said how many are still due (ExpectBytes), a read that finds the
// line empty sleeps instead until the line, sending without a pause, can have
// brought them all, and takes them together. It sleeps an eighth of a
// character longer (lateByteNs), so that a line on its schedule is not missed
// by a hair and waited for once more; a reply then ends at most that much
// later than read byte by byte. The time is reckoned from the byte that ended a wait with
// poll, which came just before it woke, so the delays of waking do not add
// up over a reply's sleeps. When fewer have come (a line a little slower than
// its speed, one that brings its bytes in bursts), the next is waited for
// with poll and the gathering goes on from the moment it comes. The sleep
// never goes past the read's time-out, and a read after it that finds
// nothing waits with poll for the rest of that time-out: a line that pauses
// or falls silent is timed out exactly as before. Nor does one sleep wait
// for more than gatherAtMost characters, so that a frame shorter than its
// length byte says, or a reader that stops in the middle of a reply, is seen
// at most that many characters' time later than it would be byte by byte.
const long long gatherAtMost = 64;

long long lateByteNs(const Port *port) {
    return port->characterNs / 8;
}

bool gathering(const Port *port) {
    return port->due > 1 && port->atLinePace && port->characterNs > 0 && port->paceFromNs != 0;
}

// Sleeps until the monotonic clock reads untilNs; a signal does not cut the
// sleep short, nor lengthen it.
void sleepUntil(long long untilNs) {
    const timespec until = {static_cast<time_t>(untilNs / 1000000000),
                            static_cast<long>(untilNs % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Bytes one read may bring beyond what the line's speed allows since it was
// last found empty: those that came while this thread waited to run again.
// A line that brings more (a pseudo-terminal whose other end writes the reply
// at once, a network bridge that hands on a burst) is not paced by its speed:
// gathering by that speed would only make its reply wait, so until the next
// write it is read as it comes.
const long long burstAllowance = 32;

// Takes note of count bytes read at readNs from a line found empty at
// sinceNs: the time a wait with poll ended (woke), or when a read last took
// all there was. expected: the bytes a gathering sleep waited for, 0 when
// there was none.
void noteBytes(Port *port, size_t count, long long sinceNs, long long readNs, bool woke,
               DWORD expected) {
    if (port->atLinePace && port->characterNs > 0 &&
        static_cast<long long>(count) > burstAllowance + 2 * (readNs - sinceNs) / port->characterNs)
        port->atLinePace = false;
    if (woke) {
        // The last of them had come when the wait ended: the schedule begins there.
        port->paceFromNs = sinceNs;
        port->paced = 0;
    } else if (count < expected) {
        port->paceFromNs = 0; // behind its schedule: the next is waited for
    } else if (port->paceFromNs != 0) {
        port->paced += static_cast<long long>(count);
    }
    port->due -= count < port->due ? static_cast<DWORD>(count) : port->due;
    if (count < sizeof port->ahead)
        port->emptiedNs = readNs;
}

// Takes what the line has into the port's read-ahead, with the port's read
// time-outs for toRead bytes. When the next byte is probably not there yet
// (after a write, or when the last read took all the line had) it waits first;
// otherwise it reads at once and waits only when that finds nothing. Waiting
// is poll's, never a blocking read()'s: an interrupted poll goes on with the
// time that is left, while a read() that a handler with SA_RESTART restarts
// begins its VTIME afresh, so a silent line under a steady stream of such
// signals would never time out.
Filled fillAhead(Port *port, DWORD toRead) {
    long long deadline = -1;
    bool deadlineSet = false;
    bool wait = port->expectWait;
    long long since = port->emptiedNs; // the line had brought nothing more then
    bool woke = false;
    DWORD expected = 0;
    if (wait && gathering(port)) {
        deadline = deadlineAfter(port->timeouts.ReadTotalTimeoutMultiplier,
                                 port->timeouts.ReadTotalTimeoutConstant, toRead);
        deadlineSet = true;
        const long long awaited = port->due < gatherAtMost ? port->due : gatherAtMost;
        expected = static_cast<DWORD>(awaited);
        long long until =
            port->paceFromNs + (port->paced + awaited) * port->characterNs + lateByteNs(port);
        if (deadline >= 0 && until > deadline)
            until = deadline;
        if (until > nowNs())
            sleepUntil(until);
        wait = false; // take what came; a read that finds nothing waits with poll
    }
    for (;;) {
        if (wait) {
            if (!deadlineSet) {
                deadline = deadlineAfter(port->timeouts.ReadTotalTimeoutMultiplier,
                                         port->timeouts.ReadTotalTimeoutConstant, toRead);
                deadlineSet = true;
            }
            const int events = waitFor(port->fd, POLLIN, deadline);
            if (events == 0)
                return Filled::TimedOut;
            if (events < 0 || (events & POLLIN) == 0)
                return Filled::Failed; // hang-up or error
            // The wait found the line empty until the first byte it brings.
            since = nowNs();
            woke = true;
        }
        const ssize_t got = ::read(port->fd, port->ahead, sizeof port->ahead);
        if (got > 0) {
            noteBytes(port, static_cast<size_t>(got), since, nowNs(), woke, expected);
            port->aheadFrom = 0;
            port->aheadTo = static_cast<size_t>(got);
            port->expectWait = port->aheadTo < sizeof port->ahead;
            return Filled::Bytes;
        }
        if (got == 0)
            return Filled::Failed; // the other end hung up
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return Filled::Failed;
        wait = errno != EINTR;
    }
}

// ReadFile when nothing is kept: fills the read-ahead from the line and hands
// out the first bytes. Kept apart, so that ReadFile, whose other calls hand
// out a kept byte, costs no more than that.
[[gnu::noinline]] BOOL readFromLine(Port *port, LPVOID buffer, DWORD toRead, LPDWORD read) {
    const Filled filled = fillAhead(port, toRead);
    if (filled == Filled::TimedOut)
        return TRUE; // success with nothing read, as Win32 reports a time-out
    if (filled == Filled::Failed)
        return FALSE;
    const DWORD taken = takeAhead(port, buffer, toRead);
    if (read != nullptr)
        *read = taken;
    return TRUE;
}

} // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
    if (name == nullptr || disposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    if (isNetworkName(name))
        return networkCreateFile(name, disposition);
    int mode = O_RDWR;
    if ((access & GENERIC_WRITE) == 0)
        mode = O_RDONLY;
    else if ((access & GENERIC_READ) == 0)
        mode = O_WRONLY;
    // A full table leaves the port as it is: it is not even opened.
    pthread_rwlock_rdlock(&descriptorsLock);
    const HANDLE handle = claimPort();
    Port *port = findPort(handle);
    if (port == nullptr) {
        pthread_rwlock_unlock(&descriptorsLock);
        return INVALID_HANDLE_VALUE;
    }
    // Never become the controlling terminal; do not wait for carrier on open.
    port->fd = open(name, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Only a terminal device can be a serial port: a plain file, a pipe or a
    // null device is refused before anything is written to it. A comm port is
    // not shared: a second opener, in this process or another, is refused
    // while the port is held, and so is a line another program holds
    // exclusively. The host's own terminal is never a reader's port.
    termios current;
    if (port->fd < 0 || tcgetattr(port->fd, &current) != 0 || ownSessionsTerminal(port->fd) ||
        flock(port->fd, LOCK_EX | LOCK_NB) != 0 || heldExclusively(port->fd)) {
        dropPort(port);
        pthread_rwlock_unlock(&descriptorsLock);
        return INVALID_HANDLE_VALUE;
    }
    pthread_rwlock_unlock(&descriptorsLock);
    const termios raw = rawSettings(current);
    port->settings = applySettings(port->fd, current, raw) == 0 ? raw : current;
    port->characterNs = characterNanos(port->settings);
    port->exclusive = ioctl(port->fd, TIOCEXCL) == 0;
    return handle;
}

BOOL CloseHandle(HANDLE handle) {
    if (isNetworkHandle(handle))
        return networkCloseHandle(handle);
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    pthread_rwlock_rdlock(&descriptorsLock);
    const int closed = dropPort(port);
    const bool interrupted = closed != 0 && errno == EINTR;
    pthread_rwlock_unlock(&descriptorsLock);
    return closed == 0 || interrupted ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE handle, LPDCB dcb) {
    if (isNetworkHandle(handle))
        return networkGetCommState(handle, dcb);
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    settingsToDcb(port->settings, dcb);
    return TRUE;
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
    if (isNetworkHandle(handle))
        return networkSetCommState(handle, dcb);
    Port *port = findPort(handle);
    termios tio;
    if (port == nullptr || !dcbToSettings(port->settings, *dcb, &tio) ||
        applySettings(port->fd, port->settings, tio) != 0)
        return FALSE;
    port->settings = tio;
    port->characterNs = characterNanos(tio);
    return TRUE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
    if (isNetworkHandle(handle))
        return networkPurgeComm(handle, flags);
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    const bool rx = (flags & PURGE_RXCLEAR) != 0;
    const bool tx = (flags & PURGE_TXCLEAR) != 0;
    if (rx) {
        port->aheadFrom = 0;
        port->aheadTo = 0;
        port->due = 0;
    }
    if (rx && tx)
        return tcflush(port->fd, TCIOFLUSH) == 0 ? TRUE : FALSE;
    if (rx)
        return tcflush(port->fd, TCIFLUSH) == 0 ? TRUE : FALSE;
    if (tx)
        return tcflush(port->fd, TCOFLUSH) == 0 ? TRUE : FALSE;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    if (isNetworkHandle(handle))
        return networkGetCommTimeouts(handle, timeouts);
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    if (isNetworkHandle(handle))
        return networkSetCommTimeouts(handle, timeouts);
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
    if (isNetworkHandle(handle))
        return networkReadFile(handle, buffer, toRead, read);
    if (read != nullptr)
        *read = 0;
    Port *port = findPort(handle);
    if (port == nullptr || port->stalled)
        return FALSE;
    if (toRead == 0)
        return TRUE;
    if (port->aheadFrom == port->aheadTo)
        return readFromLine(port, buffer, toRead, read);
    const DWORD taken = takeAhead(port, buffer, toRead);
    if (read != nullptr)
        *read = taken;
    return TRUE;
}

DWORD PeekKeptBytes(HANDLE handle, const COMMTIMEOUTS *timeouts, const unsigned char **bytes) {
    if (isNetworkHandle(handle))
        return networkPeekKeptBytes(handle, timeouts, bytes);
    Port *port = findPort(handle);
    if (port == nullptr || port->stalled || !sameTimeouts(port->timeouts, *timeouts))
        return 0;
    *bytes = port->ahead + port->aheadFrom;
    return static_cast<DWORD>(port->aheadTo - port->aheadFrom);
}

void ExpectBytes(HANDLE handle, DWORD count) {
    if (isNetworkHandle(handle))
        return; // a network port reads as its bytes come
    Port *port = findPort(handle);
    if (port == nullptr)
        return;
    const size_t kept = port->aheadTo - port->aheadFrom;
    port->due = count > kept ? static_cast<DWORD>(count - kept) : 0;
}

void TakeKeptBytes(HANDLE handle, DWORD count) {
    if (isNetworkHandle(handle)) {
        networkTakeKeptBytes(handle, count);
        return;
    }
    Port *port = findPort(handle);
    if (port == nullptr)
        return;
    const size_t kept = port->aheadTo - port->aheadFrom;
    port->aheadFrom += count < kept ? count : kept;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
    if (isNetworkHandle(handle))
        return networkWriteFile(handle, buffer, toWrite, written);
    if (written != nullptr)
        *written = 0;
    Port *port = findPort(handle);
    if (port == nullptr || port->stalled)
        return FALSE;
    const char *bytes = static_cast<const char *>(buffer);
    DWORD done = 0;
    long long deadline = 0;
    bool waited = false;
    bool bounded = false; // the port's own write time-outs apply
    BOOL result = TRUE;
    while (done < toWrite) {
        const ssize_t put = write(port->fd, bytes + done, toWrite - done);
        if (put > 0) {
            done += static_cast<DWORD>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            result = FALSE;
            break;
        }
        if (!waited) {
            deadline = deadlineAfter(port->timeouts.WriteTotalTimeoutMultiplier,
                                     port->timeouts.WriteTotalTimeoutConstant, toWrite);
            bounded = deadline >= 0;
            if (!bounded)
                deadline = nowNs() + stalledWriteNs;
            waited = true;
        }
        const int events = waitFor(port->fd, POLLOUT, deadline);
        if (events == 0 && !bounded) {
            // The line does not take the frame: no reply can come, and the
            // reads that wait for one fail at once.
            port->stalled = true;
            result = FALSE;
            break;
        }
        if (events == 0)
            break; // write time-out: what was written is reported
        if (events < 0 || (events & POLLOUT) == 0) {
            result = FALSE;
            break;
        }
    }
    port->expectWait = true; // what the line sends next answers this
    port->due = 0;
    port->atLinePace = true;
    port->emptiedNs = nowNs();
    port->paceFromNs = 0;
    if (written != nullptr)
        *written = done;
    return result;
}

ULONGLONG GetTickCount64() {
    return static_cast<ULONGLONG>(nowMs());
}
