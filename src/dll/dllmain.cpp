// SPDX-License-Identifier: Apache-2.0
// The DLL's load-time entry. Loading and unloading run none of the library's
// logic: its state starts zeroed and no port or file stays open between calls.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
