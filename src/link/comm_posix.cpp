// SPDX-License-Identifier: Apache-2.0
// The serial calls over POSIX termios, for platforms without the Win32 API.
//
// A handle names a slot of a small fixed table (no heap) together with the
// slot's generation, so a handle that was closed stays invalid even after its
// slot is reused. The table is shared by every thread of the host: slots are
// taken and given back under a lock, and a handle is checked against its
// slot's key without one (every serial call checks its handle, several times
// for each reply byte). Each port's own data belong to the thread using it.
// The line's settings are kept with the handle, so they are read from the
// device once per open and written only when they change.
//
// One read() takes all the line has (up to a reply's worth) and the following
// ReadFile calls are served from what it brought, so a reply read byte by byte
// costs a system call per burst, not per byte. At line rate a burst is one
// byte: while a reply streams in, the next byte is a character time away and
// one blocking read() waits for it, bounded by the line's VTIME (a short
// slice, far inside every time-out the link uses). The first byte after a
// write, and any byte after the line paused for a whole slice, is waited for
// with poll, which keeps the read's time-out exact: an interrupted wait goes
// on with the time left, even after a handler that asks for restarted calls
// (a restarted read() would begin its VTIME afresh, and a silent reader under
// a steady stream of signals would never time out; inside a reply that takes
// a reader stopping mid-frame while such signals come faster than the slice),
// and a hang-up fails at once. The descriptor is opened non-blocking, so that
// the open never waits for a modem's carrier; the read path makes it blocking
// when it first needs to wait in read().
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

#include "termios_settings.h"

namespace {

// Bytes one read() may take: more than a whole reply frame.
const size_t readAheadSize = 640;

struct Port {
    std::atomic<uint32_t> key; // the slot's generation, shifted left, and 1 while open
    int fd;
    termios settings;      // the line as it is now set
    COMMTIMEOUTS timeouts; // kept with the handle, as the driver would
    bool expectWait;       // nothing came since the last write or time-out: wait with poll first
    bool blocking;         // the descriptor waits in read(): its O_NONBLOCK is cleared
    unsigned char ahead[readAheadSize]; // read from the line, not yet handed out
    size_t aheadFrom;
    size_t aheadTo;
};

const unsigned maxPorts = 32;
Port ports[maxPorts];
pthread_mutex_t portsLock = PTHREAD_MUTEX_INITIALIZER;

HANDLE makeHandle(unsigned index, uint32_t generation) {
    const uintptr_t value = (static_cast<uintptr_t>(generation & 0xFFFFFFu) << 8) | (index + 1);
    return reinterpret_cast<HANDLE>(value);
}

const uint32_t openBit = 1;

uint32_t generationOf(uint32_t key) {
    return (key >> 1) & 0xFFFFFFu;
}

Port *findPort(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t index = (value & 0xFF) - 1;
    if (handle == INVALID_HANDLE_VALUE || index >= maxPorts)
        return nullptr;
    Port *port = &ports[index];
    const uint32_t key = port->key.load(std::memory_order_acquire);
    if ((key & openBit) == 0 ||
        makeHandle(static_cast<unsigned>(index), generationOf(key)) != handle)
        return nullptr;
    return port;
}

// Takes a free slot for fd, whose line is set as settings says, and returns
// its handle, or INVALID_HANDLE_VALUE when every slot is in use.
HANDLE claimPort(int fd, const termios &settings) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    pthread_mutex_lock(&portsLock);
    for (unsigned index = 0; index < maxPorts; ++index) {
        Port &port = ports[index];
        const uint32_t key = port.key.load(std::memory_order_relaxed);
        if ((key & openBit) != 0)
            continue;
        port.fd = fd;
        port.settings = settings;
        port.timeouts = COMMTIMEOUTS{};
        port.expectWait = true;
        port.blocking = false;
        port.aheadFrom = 0;
        port.aheadTo = 0;
        const uint32_t generation = (generationOf(key) + 1) & 0xFFFFFFu;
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

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for events on fd until deadlineMs (negative: no deadline). Returns the
// events seen, 0 on time-out, -1 on error. An interrupted wait goes on with
// the time that is left.
int waitFor(int fd, short events, long long deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs >= 0) {
            const long long left = deadlineMs - nowMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd entry = {fd, events, 0};
        const int ready = poll(&entry, 1, timeout);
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
    return total > 0 ? nowMs() + total : -1;
}

enum class Filled { Bytes, TimedOut, Failed };

// What one read() into the read-ahead brought.
enum class Got { Bytes, Nothing, Interrupted, Again, Failed };

Got readAhead(Port *port) {
    const ssize_t got = ::read(port->fd, port->ahead, sizeof port->ahead);
    if (got > 0) {
        port->aheadFrom = 0;
        port->aheadTo = static_cast<size_t>(got);
        port->expectWait = false;
        return Got::Bytes;
    }
    if (got == 0)
        return Got::Nothing; // a slice that passed, or a line that hung up
    if (errno == EINTR)
        return Got::Interrupted;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Got::Again : Got::Failed;
}

// How long one blocking read() waits: the line's VTIME, in milliseconds.
const long long sliceMs = 100 * burstWaitTenths;

// A blocking read() fits when its slice ends before the deadline. The first
// such read clears O_NONBLOCK; no other status flag was set at the open.
bool blockingReadFits(Port *port, long long deadlineMs) {
    if (deadlineMs >= 0 && deadlineMs - nowMs() < sliceMs)
        return false;
    if (!port->blocking)
        port->blocking = fcntl(port->fd, F_SETFL, 0) == 0;
    return port->blocking;
}

// Takes what the line has into the port's read-ahead, with the port's read
// time-outs for toRead bytes. While a reply streams in, one blocking read()
// waits for the next byte; after a write or a pause, or when that read's slice
// passed with nothing, poll waits until the deadline and the read follows.
Filled fillAhead(Port *port, DWORD toRead) {
    const long long deadline = deadlineAfter(port->timeouts.ReadTotalTimeoutMultiplier,
                                             port->timeouts.ReadTotalTimeoutConstant, toRead);
    if (!port->expectWait && blockingReadFits(port, deadline)) {
        const Got got = readAhead(port);
        if (got == Got::Bytes)
            return Filled::Bytes;
        if (got == Got::Failed)
            return Filled::Failed;
        // Nothing in a whole slice, or interrupted: poll tells a pause from a
        // hang-up, with the time that is left.
    }
    for (;;) {
        const int events = waitFor(port->fd, POLLIN, deadline);
        if (events == 0) {
            port->expectWait = true;
            return Filled::TimedOut;
        }
        if (events < 0 || (events & POLLIN) == 0)
            return Filled::Failed; // hang-up or error
        switch (readAhead(port)) {
        case Got::Bytes:
            return Filled::Bytes;
        case Got::Interrupted:
        case Got::Again:
            continue;
        case Got::Nothing: // readable with nothing to read: the other end hung up
        case Got::Failed:
            return Filled::Failed;
        }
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
    int mode = O_RDWR;
    if ((access & GENERIC_WRITE) == 0)
        mode = O_RDONLY;
    else if ((access & GENERIC_READ) == 0)
        mode = O_WRONLY;
    // Never become the controlling terminal; do not wait for carrier on open.
    const int fd = open(name, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    // Only a terminal device can be a serial port: a plain file, a pipe or a
    // null device is refused before anything is written to it. A comm port is
    // not shared: a second opener, in this process or another, is refused
    // while the port is held.
    termios current;
    if (tcgetattr(fd, &current) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    const termios raw = rawSettings(current);
    const bool applied = applySettings(fd, current, raw) == 0;
    const HANDLE handle = claimPort(fd, applied ? raw : current);
    if (handle == INVALID_HANDLE_VALUE) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    ioctl(fd, TIOCEXCL);
    return handle;
}

BOOL CloseHandle(HANDLE handle) {
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    const int fd = port->fd;
    releasePort(port);
    ioctl(fd, TIOCNXCL);
    const int closed = close(fd);
    return closed == 0 || errno == EINTR ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE handle, LPDCB dcb) {
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    settingsToDcb(port->settings, dcb);
    return TRUE;
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
    Port *port = findPort(handle);
    termios tio;
    if (port == nullptr || !dcbToSettings(port->settings, *dcb, &tio) ||
        applySettings(port->fd, port->settings, tio) != 0)
        return FALSE;
    port->settings = tio;
    return TRUE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    const bool rx = (flags & PURGE_RXCLEAR) != 0;
    const bool tx = (flags & PURGE_TXCLEAR) != 0;
    if (rx) {
        port->aheadFrom = 0;
        port->aheadTo = 0;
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
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
    if (read != nullptr)
        *read = 0;
    Port *port = findPort(handle);
    if (port == nullptr)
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

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
    if (written != nullptr)
        *written = 0;
    Port *port = findPort(handle);
    if (port == nullptr)
        return FALSE;
    // A write with a time-out must stop at it: a descriptor the read path
    // made blocking is made non-blocking again first.
    const bool timed = deadlineAfter(port->timeouts.WriteTotalTimeoutMultiplier,
                                     port->timeouts.WriteTotalTimeoutConstant, toWrite) >= 0;
    if (timed && port->blocking && fcntl(port->fd, F_SETFL, O_NONBLOCK) == 0)
        port->blocking = false;
    const char *bytes = static_cast<const char *>(buffer);
    DWORD done = 0;
    long long deadline = 0;
    bool waited = false;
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
            waited = true;
        }
        const int events = waitFor(port->fd, POLLOUT, deadline);
        if (events == 0)
            break; // write time-out: what was written is reported
        if (events < 0 || (events & POLLOUT) == 0) {
            result = FALSE;
            break;
        }
    }
    port->expectWait = true; // what the line sends next answers this
    if (written != nullptr)
        *written = done;
    return result;
}
