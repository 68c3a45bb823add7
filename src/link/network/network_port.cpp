// SPDX-License-Identifier: Apache-2.0
// Network ports behind the serial calls, over POSIX sockets or Winsock.
//
// A call on rfc2217://HOST:PORT or socket://HOST:PORT connects when the port
// is opened and hangs up when it is closed, as a local port is opened and
// closed by every call. Opening resolves the name (getaddrinfo, which
// allocates inside the C library as open() does inside the kernel) and tries
// each address in turn within connectBudgetMs. On an RFC 2217 server,
// setting the line sends the four line settings and waits for the server to
// agree to COM-PORT-OPTION and to answer each of them with the value asked
// for: a server that refuses the option, answers with another value or does
// not answer within answerWaitMs has not set its line as the reader needs,
// and the connection is given up, so the call writes nothing and ends with
// no reply. Nothing else is awaited: the purge is asked for and not waited
// on, and the server's line keeps the flow control its own configuration
// gives it, as a local port keeps its own, so an option a server may leave
// unanswered (SET-CONTROL) is never asked. A raw socket:// server sets its
// line itself: setting the line there changes nothing.
//
// Handles name slots of a fixed table, as the serial layer's do; one name has
// one connection at a time in a process, as a local port has one holder.
// On POSIX every socket the library has is in the table whenever fork() runs
// (made and closed under the table's lock), and the child closes its copies.
//
// Reads take what the socket has, strip the telnet commands from it and keep
// the data for the following reads, with the serial layer's time-outs: a read
// that gets only negotiation goes on waiting until its deadline. A server
// forwards its line's bytes as they come, so while the link expects more of a
// reply than the socket has brought, a read sleeps until the line can have
// brought them, as a local port does (pace.h), and a server that hands on
// bursts faster than the line is read as it comes; only data bytes count. A server
// that hangs up, or sends more negotiation than telnet::controlByteLimit,
// breaks the connection: every read and write on it fails at once.
#include "sockets.h" // before windows.h, which network_port.h may bring

#include "network_port.h"

#include <atomic>
#include <cstring>
#ifndef _WIN32
#include <pthread.h>
#endif

#include "../serial/pace.h"
#include "port_name.h"
#include "telnet.h"

namespace {

// How long a connect may take: Linux sends a lost SYN again after 1 s and
// 3 s, so 5 s outlasts two lost SYNs on a working network, while a server
// that is down or filtered costs a call no more than that.
const long long connectBudgetMs = 5000;
// How long an RFC 2217 server may take to answer the line settings: a
// server answers at once, so this bounds only a server that never will.
const long long answerWaitMs = 5000;
// As the serial layer: a write not taken within 2 s never will be.
const long long stalledWriteMs = 2000;

const size_t readAheadSize = 640;
// Data bytes escaped at once for a write: each may become two.
const size_t writeChunk = 256;

struct NetPort {
    std::atomic<uint32_t> key; // the slot's generation, shifted left, and 1 while open
    sockets::Socket fd;
    bool telnet; // rfc2217://: the bytes are telnet
    bool broken; // hung up, flooded or refused: every read and write fails
    telnet::Session session;
    DCB settings;
    COMMTIMEOUTS timeouts;
    unsigned char ahead[readAheadSize]; // data from the server, not yet handed out
    size_t aheadFrom;
    size_t aheadTo;
    LinePace pace; // the reply being read, at the server's line's pace
    char name[networkNameSize];
};

NetPort netPorts[networkPortSlots];

#ifdef _WIN32
SRWLOCK netLock = SRWLOCK_INIT;
void lockTable() {
    AcquireSRWLockExclusive(&netLock);
}
void unlockTable() {
    ReleaseSRWLockExclusive(&netLock);
}
#else
pthread_mutex_t netLock = PTHREAD_MUTEX_INITIALIZER;
void lockTable() {
    pthread_mutex_lock(&netLock);
}
void unlockTable() {
    pthread_mutex_unlock(&netLock);
}
#endif

// A handle: the generation (never 0) above bit 17, the slot's index in bits
// 9 to 16, the low nine bits clear. On Windows, where a kernel handle may
// look like that, it is the slot's address, checked against the table.
const unsigned indexShift = 9;
const unsigned generationShift = 17;
const uint32_t generationMask = 0x7FFF;
static_assert(networkPortSlots <= (1u << (generationShift - indexShift)), "every index fits");
const uint32_t openBit = 1;

#ifdef _WIN32
HANDLE makeHandle(unsigned index, uint32_t) {
    return reinterpret_cast<HANDLE>(&netPorts[index]);
}

unsigned indexOf(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&netPorts[0]);
    if (value < first || (value - first) % sizeof(NetPort) != 0)
        return networkPortSlots;
    const uintptr_t index = (value - first) / sizeof(NetPort);
    return index < networkPortSlots ? static_cast<unsigned>(index) : networkPortSlots;
}
#else
HANDLE makeHandle(unsigned index, uint32_t generation) {
    const uintptr_t value = static_cast<uintptr_t>(generation) << generationShift |
                            static_cast<uintptr_t>(index) << indexShift;
    return reinterpret_cast<HANDLE>(value);
}

unsigned indexOf(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (!isNetworkHandle(handle) || (value >> generationShift) > generationMask)
        return networkPortSlots;
    return static_cast<unsigned>(value >> indexShift) & 0xFFu;
}
#endif

NetPort *findNet(HANDLE handle) {
    const unsigned index = indexOf(handle);
    if (index >= networkPortSlots)
        return nullptr;
    NetPort *port = &netPorts[index];
    const uint32_t key = port->key.load(std::memory_order_acquire);
    if ((key & openBit) == 0 || makeHandle(index, key >> 1) != handle)
        return nullptr;
    return port;
}

// One character's time on the server's line, at the speed the library set
// (or, before that, the one it starts with). A socket:// server sets its line
// by its own configuration, not by the library's request: the line the reader
// needs is the one asked for here, 9600 8N1, so its speed is taken as the
// line's on both kinds of server.
long long characterNsOf(const DCB &dcb) {
    return characterTimeNs(dcb.BaudRate, dcb.ByteSize, dcb.Parity != NOPARITY,
                           dcb.StopBits != ONESTOPBIT);
}

DCB initialSettings() {
    DCB dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

// Takes a free slot for name, or INVALID_HANDLE_VALUE when the name is
// already connected in this process or every slot is in use.
HANDLE claimNet(const char *name, bool isTelnet) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    lockTable();
    NetPort *free = nullptr;
    unsigned freeIndex = 0;
    for (unsigned index = 0; index < networkPortSlots; ++index) {
        NetPort &port = netPorts[index];
        const bool open = (port.key.load(std::memory_order_relaxed) & openBit) != 0;
        if (open && std::strcmp(port.name, name) == 0) {
            free = nullptr;
            break;
        }
        if (!open && free == nullptr) {
            free = &port;
            freeIndex = index;
        }
    }
    if (free != nullptr) {
        free->fd = sockets::none;
        free->telnet = isTelnet;
        free->broken = false;
        telnet::start(&free->session);
        free->settings = initialSettings();
        free->timeouts = COMMTIMEOUTS{};
        free->aheadFrom = 0;
        free->aheadTo = 0;
        startPace(&free->pace);
        free->pace.characterNs = characterNsOf(free->settings);
        std::strcpy(free->name, name);
        uint32_t generation =
            ((free->key.load(std::memory_order_relaxed) >> 1) + 1) & generationMask;
        if (generation == 0)
            generation = 1;
        free->key.store(generation << 1 | openBit, std::memory_order_release);
        handle = makeHandle(freeIndex, generation);
    }
    unlockTable();
    return handle;
}

void closeSocketLocked(NetPort *port) {
    if (port->fd != sockets::none)
        sockets::close(port->fd);
    port->fd = sockets::none;
}

void closeSocket(NetPort *port) {
    lockTable();
    closeSocketLocked(port);
    unlockTable();
}

void releaseNet(NetPort *port) {
    lockTable();
    closeSocketLocked(port);
    port->name[0] = '\0';
    const uint32_t key = port->key.load(std::memory_order_relaxed);
    port->key.store(key & ~openBit, std::memory_order_release);
    unlockTable();
    sockets::stop();
}

bool openSocket(NetPort *port, int family) {
    lockTable();
    port->fd = sockets::open(family);
    unlockTable();
    return port->fd != sockets::none;
}

#ifndef _WIN32
void lockBeforeFork() {
    pthread_mutex_lock(&netLock);
}

void unlockAfterFork() {
    pthread_mutex_unlock(&netLock);
}

// Every connection belongs to a call in the parent: the child drops its copies.
void freeNetInChild() {
    for (NetPort &port : netPorts) {
        const uint32_t key = port.key.load(std::memory_order_relaxed);
        if ((key & openBit) == 0)
            continue;
        closeSocketLocked(&port);
        port.key.store(key & ~openBit, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&netLock);
}

const int forkHandlers = pthread_atfork(lockBeforeFork, unlockAfterFork, freeNetInChild);
#endif

const long long nanosPerMs = 1000000;

long long nowMs() {
    return sockets::nowMs();
}

long long deadlineAfter(DWORD multiplier, DWORD constant, DWORD bytes) {
    const long long total = static_cast<long long>(multiplier) * bytes + constant;
    return total > 0 ? nowMs() + total : -1;
}

// Waits for events on fd until deadlineMs (negative: no deadline). Returns the
// events seen, 0 on time-out, -1 on error; an interrupted wait goes on.
int waitFor(sockets::Socket fd, short events, long long deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs >= 0) {
            const long long left = deadlineMs - nowMs();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = sockets::wait(fd, events, timeout);
        if (ready >= 0)
            return ready;
        if (!sockets::interrupted())
            return -1;
    }
}

// One address: a non-blocking connect, finished by deadlineMs.
bool connectTo(NetPort *port, const addrinfo *address, long long deadlineMs) {
    if (!openSocket(port, address->ai_family))
        return false;
    // Each frame goes out at once, not held back for a fuller packet.
    sockets::noDelay(port->fd);
    if (connect(port->fd, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 &&
        !sockets::inProgress())
        return false;
    const int events = waitFor(port->fd, sockets::writable, deadlineMs);
    return events > 0 && (events & sockets::writable) != 0 && (events & sockets::broken) == 0 &&
           !sockets::connectFailed(port->fd);
}

bool connectByName(NetPort *port, const NetworkAddress &address) {
    addrinfo hints = addrinfo{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(address.host, address.service, &hints, &found) != 0)
        return false;
    const long long deadline = nowMs() + connectBudgetMs;
    bool connected = false;
    for (const addrinfo *at = found; at != nullptr && !connected; at = at->ai_next) {
        connected = connectTo(port, at, deadline);
        if (!connected)
            closeSocket(port);
    }
    freeaddrinfo(found);
    return connected;
}

// Sends all n bytes by deadlineMs (negative: within stalledWriteMs, after
// which the connection is given up). Returns the bytes sent.
size_t sendAll(NetPort *port, const unsigned char *bytes, size_t n, long long deadlineMs) {
    size_t done = 0;
    bool bounded = deadlineMs >= 0;
    bool waited = false;
    while (done < n) {
        const long put = sockets::sendSome(port->fd, bytes + done, n - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && sockets::interrupted())
            continue;
        if (put == 0 || !sockets::wouldBlock()) {
            port->broken = true;
            break;
        }
        if (!waited && !bounded)
            deadlineMs = nowMs() + stalledWriteMs;
        waited = true;
        const int events = waitFor(port->fd, sockets::writable, deadlineMs);
        if (events == 0 && bounded)
            break; // the write time-out: what went is reported
        if (events <= 0 || (events & sockets::writable) == 0) {
            port->broken = true;
            break;
        }
    }
    return done;
}

enum class Got { Data, Nothing, TimedOut, Failed };

// One read of what the server sent, waiting until deadlineMs (negative: no
// deadline; 0: not at all) for it. The data go to data (room for
// readAheadSize), their count to *count; what telnet owes the server is sent
// back at once. *tookAll (when given): the read took all the socket had.
Got receiveOnce(NetPort *port, long long deadlineMs, unsigned char *data, size_t *count,
                bool *tookAll = nullptr) {
    *count = 0;
    if (deadlineMs != 0) {
        const int events = waitFor(port->fd, sockets::readable, deadlineMs);
        if (events == 0)
            return Got::TimedOut;
        if (events < 0)
            return Got::Failed;
    }
    unsigned char raw[readAheadSize];
    const long got = sockets::receiveSome(port->fd, port->telnet ? raw : data, readAheadSize);
    if (got < 0 && (sockets::interrupted() || sockets::wouldBlock()))
        return deadlineMs == 0 ? Got::TimedOut : Got::Nothing;
    if (got <= 0)
        return Got::Failed; // the server hung up, or the connection broke
    if (tookAll != nullptr)
        *tookAll = static_cast<size_t>(got) < readAheadSize;
    if (!port->telnet) {
        *count = static_cast<size_t>(got);
        return Got::Data;
    }
    unsigned char reply[telnet::replyRoom(readAheadSize)];
    size_t replyLength = 0;
    *count =
        telnet::receive(&port->session, raw, static_cast<size_t>(got), data, reply, &replyLength);
    if (port->session.flooded)
        return Got::Failed;
    if (replyLength != 0)
        sendAll(port, reply, replyLength, nowMs() + stalledWriteMs);
    return *count != 0 ? Got::Data : Got::Nothing;
}

// Reads with the port's time-outs for toRead bytes into the read-ahead.
// Returns false when the connection failed; with nothing kept, the read
// timed out. While the reply is gathered it sleeps first and then takes
// what came; a read that finds nothing then waits for the rest of the
// time-out.
bool fillAhead(NetPort *port, DWORD toRead) {
    const long long deadline = deadlineAfter(port->timeouts.ReadTotalTimeoutMultiplier,
                                             port->timeouts.ReadTotalTimeoutConstant, toRead);
    long long since = port->pace.emptiedNs; // the socket had brought nothing more then
    bool woke = false;
    size_t expected = 0;
    bool wait = true;
    if (gathering(&port->pace)) {
        const long long until =
            gatherUntil(&port->pace, deadline < 0 ? -1 : deadline * nanosPerMs, &expected);
        if (until > monotonicNs())
            sleepUntil(until);
        wait = false;
    }
    for (;;) {
        if (wait) {
            const int events = waitFor(port->fd, sockets::readable, deadline);
            if (events == 0)
                return true;
            if (events < 0) {
                port->broken = true;
                return false;
            }
            // The wait found the socket empty until the first byte it brings.
            since = monotonicNs();
            woke = true;
        }
        size_t count = 0;
        bool tookAll = true;
        const Got got = receiveOnce(port, 0, port->ahead, &count, &tookAll);
        if (got == Got::Data) {
            noteBytes(&port->pace, count, since, monotonicNs(), woke, expected, tookAll);
            port->aheadFrom = 0;
            port->aheadTo = count;
            return true;
        }
        if (got == Got::Failed) {
            port->broken = true;
            return false;
        }
        wait = true; // nothing yet, or negotiation alone: wait for what comes
    }
}

DWORD takeAhead(NetPort *port, void *buffer, DWORD toRead) {
    const size_t kept = port->aheadTo - port->aheadFrom;
    const size_t count = toRead < kept ? toRead : kept;
    std::memcpy(buffer, port->ahead + port->aheadFrom, count);
    port->aheadFrom += count;
    return static_cast<DWORD>(count);
}

unsigned char parityCode(BYTE parity) {
    static const unsigned char codes[] = {telnet::parityNone, 2, 3}; // none, odd, even
    return parity < sizeof codes ? codes[parity] : 0;
}

// Sends the four line settings to an RFC 2217 server and waits for it to
// agree to each as asked. Data that come meanwhile go, as the purge that
// follows would drop them.
bool setServerLine(NetPort *port, const DCB &dcb) {
    telnet::Session &session = port->session;
    const unsigned char parity = parityCode(dcb.Parity);
    const unsigned char stopSize = dcb.StopBits == TWOSTOPBITS ? 2 : telnet::stopBitsOne;
    unsigned char request[telnet::lineSettingsSize];
    const size_t length =
        telnet::lineSettings(&session, request, dcb.BaudRate, dcb.ByteSize, parity, stopSize);
    if (sendAll(port, request, length, -1) != length)
        return false;
    const long long deadline = nowMs() + answerWaitMs;
    while (!session.comPortRefused &&
           !(session.comPortAgreed && session.answered == telnet::answeredAll)) {
        unsigned char dropped[readAheadSize];
        size_t count = 0;
        const Got got = receiveOnce(port, deadline, dropped, &count);
        if (got == Got::TimedOut || got == Got::Failed)
            return false;
    }
    return !session.comPortRefused && session.baudRate == dcb.BaudRate &&
           session.dataSize == dcb.ByteSize && session.parity == parity &&
           session.stopSize == stopSize;
}

// Drops what the server has already sent, answering its negotiation.
bool drain(NetPort *port) {
    for (;;) {
        unsigned char dropped[readAheadSize];
        size_t count = 0;
        const Got got = receiveOnce(port, 0, dropped, &count);
        if (got == Got::TimedOut)
            return true;
        if (got == Got::Failed)
            return false;
    }
}

bool sameTimeouts(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

} // namespace

#ifdef _WIN32
bool isNetworkHandle(HANDLE handle) {
    return indexOf(handle) < networkPortSlots;
}
#endif

bool isNetworkName(LPCSTR name) {
    return networkKindOf(name) != NetworkKind::None;
}

HANDLE networkCreateFile(LPCSTR name, DWORD disposition) {
    NetworkAddress address;
    if (disposition != OPEN_EXISTING || !parseNetworkName(name, &address))
        return INVALID_HANDLE_VALUE;
    if (!sockets::start())
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = claimNet(name, address.kind == NetworkKind::Rfc2217);
    NetPort *port = findNet(handle);
    if (port == nullptr) {
        sockets::stop();
        return INVALID_HANDLE_VALUE;
    }
    if (!connectByName(port, address)) {
        releaseNet(port);
        return INVALID_HANDLE_VALUE;
    }
    if (port->telnet) {
        unsigned char opening[telnet::openingSize];
        const size_t length = telnet::opening(opening);
        if (sendAll(port, opening, length, -1) != length) {
            releaseNet(port);
            return INVALID_HANDLE_VALUE;
        }
    }
    return handle;
}

BOOL networkCloseHandle(HANDLE handle) {
    NetPort *port = findNet(handle);
    if (port == nullptr)
        return FALSE;
    releaseNet(port);
    return TRUE;
}

BOOL networkGetCommState(HANDLE handle, LPDCB dcb) {
    NetPort *port = findNet(handle);
    if (port == nullptr)
        return FALSE;
    *dcb = port->settings;
    return TRUE;
}

BOOL networkSetCommState(HANDLE handle, LPDCB dcb) {
    NetPort *port = findNet(handle);
    if (port == nullptr || port->broken)
        return FALSE;
    if (port->telnet && !setServerLine(port, *dcb)) {
        port->broken = true;
        return FALSE;
    }
    port->settings = *dcb;
    port->pace.characterNs = characterNsOf(*dcb);
    return TRUE;
}

BOOL networkPurgeComm(HANDLE handle, DWORD flags) {
    NetPort *port = findNet(handle);
    if (port == nullptr || port->broken)
        return FALSE;
    const bool rx = (flags & PURGE_RXCLEAR) != 0;
    const bool tx = (flags & PURGE_TXCLEAR) != 0;
    if (rx) {
        port->aheadFrom = 0;
        port->aheadTo = 0;
        port->pace.due = 0;
        if (!drain(port)) {
            port->broken = true;
            return FALSE;
        }
    }
    if (port->telnet && (rx || tx)) {
        const unsigned char what = rx && tx ? telnet::purgeBoth
                                   : rx     ? telnet::purgeReceived
                                            : telnet::purgeToTransmit;
        unsigned char request[telnet::purgeSize];
        const size_t length = telnet::purge(request, what);
        if (sendAll(port, request, length, -1) != length)
            return FALSE;
    }
    return TRUE;
}

BOOL networkGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    NetPort *port = findNet(handle);
    if (port == nullptr)
        return FALSE;
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL networkSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    NetPort *port = findNet(handle);
    if (port == nullptr)
        return FALSE;
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL networkReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read) {
    if (read != nullptr)
        *read = 0;
    NetPort *port = findNet(handle);
    if (port == nullptr || port->broken)
        return FALSE;
    if (toRead == 0)
        return TRUE;
    if (port->aheadFrom == port->aheadTo && !fillAhead(port, toRead))
        return FALSE;
    const DWORD taken = takeAhead(port, buffer, toRead);
    if (read != nullptr)
        *read = taken;
    return TRUE;
}

BOOL networkWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written) {
    if (written != nullptr)
        *written = 0;
    NetPort *port = findNet(handle);
    if (port == nullptr || port->broken)
        return FALSE;
    long long deadline = deadlineAfter(port->timeouts.WriteTotalTimeoutMultiplier,
                                       port->timeouts.WriteTotalTimeoutConstant, toWrite);
    const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
    DWORD done = 0;
    while (done < toWrite && !port->broken) {
        const size_t n = toWrite - done < writeChunk ? toWrite - done : writeChunk;
        unsigned char out[2 * writeChunk];
        size_t length = n;
        const unsigned char *from = bytes + done;
        if (port->telnet) {
            length = telnet::escape(&port->session, from, n, out);
            from = out;
        }
        if (sendAll(port, from, length, deadline) != length)
            break; // a chunk cut short by the write time-out counts as not sent
        done += static_cast<DWORD>(n);
    }
    paceAfterWrite(&port->pace, monotonicNs()); // what the server sends next answers this
    if (written != nullptr)
        *written = done;
    return port->broken ? FALSE : TRUE;
}

DWORD networkPeekKeptBytes(HANDLE handle, const COMMTIMEOUTS *timeouts,
                           const unsigned char **bytes) {
    NetPort *port = findNet(handle);
    if (port == nullptr || port->broken || !sameTimeouts(port->timeouts, *timeouts))
        return 0;
    *bytes = port->ahead + port->aheadFrom;
    return static_cast<DWORD>(port->aheadTo - port->aheadFrom);
}

void networkTakeKeptBytes(HANDLE handle, DWORD count) {
    NetPort *port = findNet(handle);
    if (port == nullptr)
        return;
    const size_t kept = port->aheadTo - port->aheadFrom;
    port->aheadFrom += count < kept ? count : kept;
}

void networkExpectBytes(HANDLE handle, DWORD count) {
    NetPort *port = findNet(handle);
    if (port == nullptr)
        return;
    expectPaced(&port->pace, count, port->aheadTo - port->aheadFrom);
}
