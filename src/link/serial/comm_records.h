// SPDX-License-Identifier: Apache-2.0
// The types, constants and records of the Win32 communications interface
// that the link uses, for platforms that do not have it: what the termios
// layer behind the serial calls and the mapping of its settings both speak.
// Values of the constants are those of Win32.
#ifndef VUROVOD_LINK_COMM_RECORDS_H
#define VUROVOD_LINK_COMM_RECORDS_H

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

#endif
