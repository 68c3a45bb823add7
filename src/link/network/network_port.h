// SPDX-License-Identifier: Apache-2.0
// A network port as a second kind of handle behind the serial calls: the
// serial layer hands every call on a network name or handle to these, so the
// exchange and the frames read the same for both.
#ifndef VUROVOD_LINK_NETWORK_NETWORK_PORT_H
#define VUROVOD_LINK_NETWORK_NETWORK_PORT_H

#include <cstdint>

// Network ports one process can hold at once, as local ones.
const unsigned networkPortSlots = 256;

#ifdef _WIN32
#include <windows.h>

// Whether handle is one of the network ports' (the others are the system's).
bool isNetworkHandle(HANDLE handle);
#else
#include "../serial/comm_records.h"

// The serial layer's handles carry their slot's index + 1 in their low nine
// bits, never 0; a network handle has those bits clear and its own slot above.
inline bool isNetworkHandle(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && (value & 0x1FFu) == 0;
}
#endif

bool isNetworkName(LPCSTR name);

HANDLE networkCreateFile(LPCSTR name, DWORD disposition);
BOOL networkCloseHandle(HANDLE handle);
BOOL networkGetCommState(HANDLE handle, LPDCB dcb);
BOOL networkSetCommState(HANDLE handle, LPDCB dcb);
BOOL networkPurgeComm(HANDLE handle, DWORD flags);
BOOL networkGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL networkSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL networkReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read);
BOOL networkWriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written);
DWORD networkPeekKeptBytes(HANDLE handle, const COMMTIMEOUTS *timeouts,
                           const unsigned char **bytes);
void networkTakeKeptBytes(HANDLE handle, DWORD count);
void networkExpectBytes(HANDLE handle, DWORD count);

#endif
