// SPDX-License-Identifier: Apache-2.0
// On Windows the library's serial calls go through these, which hand a
// network port's name or handle to the network ports and everything else to
// the system's own calls of the same name.
#ifndef VUROVOD_LINK_NETWORK_COMM_WIN32_H
#define VUROVOD_LINK_NETWORK_COMM_WIN32_H

#include <windows.h>

HANDLE routedCreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL routedCloseHandle(HANDLE handle);
BOOL routedGetCommState(HANDLE handle, LPDCB dcb);
BOOL routedSetCommState(HANDLE handle, LPDCB dcb);
BOOL routedPurgeComm(HANDLE handle, DWORD flags);
BOOL routedGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL routedSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL routedReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
                    LPOVERLAPPED overlapped);
BOOL routedWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                     LPOVERLAPPED overlapped);

#ifndef VUROVOD_COMM_WIN32_ITSELF
#define CreateFileA routedCreateFileA
#define CloseHandle routedCloseHandle
#define GetCommState routedGetCommState
#define SetCommState routedSetCommState
#define PurgeComm routedPurgeComm
#define GetCommTimeouts routedGetCommTimeouts
#define SetCommTimeouts routedSetCommTimeouts
#define ReadFile routedReadFile
#define WriteFile routedWriteFile
#endif

#endif
