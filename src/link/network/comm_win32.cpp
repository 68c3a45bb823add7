// SPDX-License-Identifier: Apache-2.0
#define VUROVOD_COMM_WIN32_ITSELF
#include "comm_win32.h"

#include "network_port.h"

// A null name goes to the system call. Of the other arguments a network port gets only the
// disposition.
HANDLE routedCreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (name != nullptr && isNetworkName(name))
        return networkCreateFile(name, disposition);
    // This reaches the system's call because the macro defined at the top keeps the header from
    // renaming it; otherwise the function would call itself.
    return CreateFileA(name, access, shareMode, security, disposition, flags, templateFile);
}

// The test looks at the slot address, not at whether the slot is open, so a network handle already
// closed still goes to the network side, which returns FALSE.
BOOL routedCloseHandle(HANDLE handle) {
    return isNetworkHandle(handle) ? networkCloseHandle(handle) : CloseHandle(handle);
}

BOOL routedGetCommState(HANDLE handle, LPDCB dcb) {
    return isNetworkHandle(handle) ? networkGetCommState(handle, dcb) : GetCommState(handle, dcb);
}

// On an rfc2217 port this can block while the server answers the settings.
BOOL routedSetCommState(HANDLE handle, LPDCB dcb) {
    return isNetworkHandle(handle) ? networkSetCommState(handle, dcb) : SetCommState(handle, dcb);
}

BOOL routedPurgeComm(HANDLE handle, DWORD flags) {
    return isNetworkHandle(handle) ? networkPurgeComm(handle, flags) : PurgeComm(handle, flags);
}

BOOL routedGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    return isNetworkHandle(handle) ? networkGetCommTimeouts(handle, timeouts)
                                   : GetCommTimeouts(handle, timeouts);
}

BOOL routedSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    return isNetworkHandle(handle) ? networkSetCommTimeouts(handle, timeouts)
                                   : SetCommTimeouts(handle, timeouts);
}

BOOL routedReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
                    LPOVERLAPPED overlapped) {
    // Network reads take no overlapped argument: they block until data, time-out or failure.
    if (isNetworkHandle(handle))
        return networkReadFile(handle, buffer, toRead, read);
    return ReadFile(handle, buffer, toRead, read, overlapped);
}

BOOL routedWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                     LPOVERLAPPED overlapped) {
    // A network write cut short by its time-out still returns TRUE, so *written tells how much
    // went.
    if (isNetworkHandle(handle))
        return networkWriteFile(handle, buffer, toWrite, written);
    return WriteFile(handle, buffer, toWrite, written, overlapped);
}
