/*
 * Opens the reader's line and moves bytes over it, one at a time when reading. The handle,
 * settings and time-outs live in libraryState, so openPort has to run before the other functions,
 * and closing the handle is left to the caller.
 */
#include "line.h"

#include <cstring>

#include "../library_state.h"
#include "vurovod.h"

namespace {

// Each attempt waits up to two seconds for its byte.
const int readTimeoutTenths = 20;

} // namespace

void openPort(const char *port) {
    libraryState.port =
        CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Read first, so that the fields not set below keep the port's own values.
    GetCommState(libraryState.port, &libraryState.settings);
    libraryState.settings.BaudRate = 9600;
    libraryState.settings.ByteSize = 8;
    libraryState.settings.Parity = NOPARITY;
    libraryState.settings.StopBits = ONESTOPBIT;
    SetCommState(libraryState.port, &libraryState.settings);
    PurgeComm(libraryState.port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

// t is in tenths of a second: 20 gives 2000 ms.
void setReadTimeout(int t) {
    GetCommTimeouts(libraryState.port, &libraryState.timeouts);
    libraryState.timeouts.ReadIntervalTimeout = 500;
    libraryState.timeouts.ReadTotalTimeoutMultiplier = 0;
    libraryState.timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(100 * t);
    SetCommTimeouts(libraryState.port, &libraryState.timeouts);
    GetCommTimeouts(libraryState.port, &libraryState.timeouts);
}

int readByte(unsigned char *out) {
    setReadTimeout(readTimeoutTenths);
    DWORD count = 0;
    const BOOL ok = ReadFile(libraryState.port, out, 1, &count, nullptr);
    // A read that times out still succeeds, with a count of 0, so both are checked.
    return ok == TRUE && count > 0 ? 0 : ERR_RECEIVE_TIMEOUT;
}

// The length comes from strlen, so bytes must end in NUL and hold no zero byte before it.
int writeText(const char *bytes) {
    DWORD written = 0;
    WriteFile(libraryState.port, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr);
    return 0;
}
