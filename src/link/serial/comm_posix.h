// SPDX-License-Identifier: Apache-2.0
// The part of the Win32 communications interface the link uses, declared for
// platforms that do not have it. Values of the constants are those of Win32,
// so the link code reads the same on every platform.
#ifndef VUROVOD_LINK_COMM_POSIX_H
#define VUROVOD_LINK_COMM_POSIX_H

#include "comm_records.h"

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
