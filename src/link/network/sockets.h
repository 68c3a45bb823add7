// SPDX-License-Identifier: Apache-2.0
// The few socket calls network ports make, over POSIX sockets or Winsock:
// one non-blocking TCP socket at a time, waited on with a deadline.
#ifndef VUROVOD_LINK_NETWORK_SOCKETS_H
#define VUROVOD_LINK_NETWORK_SOCKETS_H

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sockets {

#ifdef _WIN32
typedef SOCKET Socket;
const Socket none = INVALID_SOCKET;

// Winsock counts its users: each connection takes it up and lets it go.
inline bool start() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
inline void stop() {
    WSACleanup();
}

inline Socket open(int family) {
    Socket s = socket(family, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    if (s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    return s;
}
inline void close(Socket s) {
    closesocket(s);
}
inline bool inProgress() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
inline bool wouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
inline bool interrupted() {
    return WSAGetLastError() == WSAEINTR;
}
inline long sendSome(Socket s, const unsigned char *bytes, size_t n) {
    return send(s, reinterpret_cast<const char *>(bytes), static_cast<int>(n), 0);
}
inline long receiveSome(Socket s, unsigned char *bytes, size_t n) {
    return recv(s, reinterpret_cast<char *>(bytes), static_cast<int>(n), 0);
}
inline void noDelay(Socket s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}
inline bool connectFailed(Socket s) {
    int error = 0;
    int length = sizeof error;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0 ||
           error != 0;
}

const short readable = 1;
const short writable = 2;
const short broken = 4;

// Waits up to timeoutMs (negative: no limit) for the events; returns those
// seen (a failed connect as broken), 0 on time-out, -1 on error. select, as
// WSAPoll does not report a connect that failed on every Windows.
inline int wait(Socket s, short events, int timeoutMs) {
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    if ((events & readable) != 0)
        FD_SET(s, &reads);
    if ((events & writable) != 0)
        FD_SET(s, &writes);
    FD_SET(s, &errors);
    timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = select(0, &reads, &writes, &errors, timeoutMs < 0 ? nullptr : &limit);
    if (ready <= 0)
        return ready;
    return (FD_ISSET(s, &reads) ? readable : 0) | (FD_ISSET(s, &writes) ? writable : 0) |
           (FD_ISSET(s, &errors) ? broken : 0);
}

inline long long nowMs() {
    return static_cast<long long>(GetTickCount64());
}
#else
typedef int Socket;
const Socket none = -1;

inline bool start() {
    return true;
}
inline void stop() {}

inline Socket open(int family) {
    return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}
inline void close(Socket s) {
    ::close(s);
}
inline bool inProgress() {
    return errno == EINPROGRESS || errno == EINTR;
}
inline bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
inline bool interrupted() {
    return errno == EINTR;
}
// A server that hangs up must not end the host with SIGPIPE.
inline long sendSome(Socket s, const unsigned char *bytes, size_t n) {
    return static_cast<long>(::send(s, bytes, n, MSG_NOSIGNAL));
}
inline long receiveSome(Socket s, unsigned char *bytes, size_t n) {
    return static_cast<long>(::recv(s, bytes, n, MSG_DONTWAIT));
}
inline void noDelay(Socket s) {
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
inline bool connectFailed(Socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
}

const short readable = POLLIN;
const short writable = POLLOUT;
const short broken = POLLERR | POLLHUP;

// Waits up to timeoutMs (negative: no limit) for the events; returns those
// seen, 0 on time-out, -1 on error (EINTR included: the caller goes on).
inline int wait(Socket s, short events, int timeoutMs) {
    pollfd entry = {s, events, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    return ready > 0 ? entry.revents : ready;
}

inline long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
#endif

#ifndef AI_NUMERICSERV
#define AI_NUMERICSERV 0 // the service is digits either way
#endif

} // namespace sockets

#endif
