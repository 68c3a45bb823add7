// SPDX-License-Identifier: Apache-2.0
// The part of the Win32 communications interface the link uses, declared for
// platforms that do not have it. Values of the constants are those of Win32,
// so the link code reads the same on every platform.
#ifndef VUROVOD_LINK_COMM_POSIX_H
#define VUROVOD_LINK_COMM_POSIX_H

#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint32_t DWORD;
typedef uint64_t ULONGLONG;
typedef void *HANDLE;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED *LPOVERLAPPED;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define ONESTOPBIT 0
#define TWOSTOPBITS 2

#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define RTS_CONTROL_HANDSHAKE 2

#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// Serial settings. Besides the four line fields, the record carries the
// port's flow control and special characters so that writing it back keeps
// them as the port had them.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1; // termios has no DSR flow control: always 0 here
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fRtsControl : 2;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
};
typedef DCB *LPDCB;

// Time-outs in milliseconds. A read waits at most
// ReadTotalTimeoutMultiplier * bytes + ReadTotalTimeoutConstant.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS *LPCOMMTIMEOUTS;

// Ports one process can hold open at once, across all its threads; one more
// is refused (INVALID_HANDLE_VALUE) and left as it is.
const unsigned commPortSlots = 256;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL GetCommState(HANDLE handle, LPDCB dcb);
BOOL SetCommState(HANDLE handle, LPDCB dcb);
BOOL PurgeComm(HANDLE handle, DWORD flags);
BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped);

// Milliseconds on a clock that never steps back (the time since boot).
ULONGLONG GetTickCount64();

// Beyond the Win32 calls: the bytes the last read brought from the line and
// not yet handed out, as ReadFile of one byte would hand out each in turn
// under the time-outs given, provided the port has those very time-outs (so
// that programming them before each byte would change nothing). Returns
// their count, with bytes pointing at them; 0 when the handle is not open,
// none is kept or the time-outs differ. They stay kept until TakeKeptBytes
// takes the first count of them (at most as many), and no other call on the
// handle may come between the two.
DWORD PeekKeptBytes(HANDLE handle, const COMMTIMEOUTS *timeouts, const unsigned char **bytes);
void TakeKeptBytes(HANDLE handle, DWORD count);

// Beyond the Win32 calls: count bytes of a reply are still to come after
// those handed out so far, sent without a pause. A read that finds the line
// without them may sleep until the line, at its speed, can have brought all
// but the last, within the read's time-out; it then hands out what came, as
// ReadFile would have. A write, a purge of the input or ExpectBytes(handle,
// 0) ends the expectation.
void ExpectBytes(HANDLE handle, DWORD count);

#endif
