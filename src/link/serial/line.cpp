// SPDX-License-Identifier: Apache-2.0
#include "line.h"

#include <cstring>

#include "../../library_state.h"
#include "vurovod.h"

namespace {

// Each attempt waits up to VUROVOD_ATTEMPT_MS for its byte.
const int readTimeoutTenths = VUROVOD_ATTEMPT_MS / 100;

// The record with the read time-outs of an attempt that waits t tenths of a
// second for its byte; the write time-outs as they are.
COMMTIMEOUTS withReadTimeout(COMMTIMEOUTS timeouts, int t) {
    timeouts.ReadIntervalTimeout = 500;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(100 * t);
    return timeouts;
}

} // namespace

void openPort(const char *port) {
    exchangeState.port =
        CreateFileA(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A handle without serial settings is no serial port (a plain file, a pipe,
    // a null device): nothing may be written to it, so it is closed at once and
    // the exchange goes on as with a port that could not be opened.
    if (GetCommState(exchangeState.port, &exchangeState.settings) == FALSE &&
        exchangeState.port != INVALID_HANDLE_VALUE) {
        CloseHandle(exchangeState.port);
        exchangeState.port = INVALID_HANDLE_VALUE;
    }
    exchangeState.settings.BaudRate = 9600;
    exchangeState.settings.ByteSize = 8;
    exchangeState.settings.Parity = NOPARITY;
    exchangeState.settings.StopBits = ONESTOPBIT;
    // No hardware flow control for the exchange, whatever an earlier program
    // left on the line: many reader cables wire neither CTS nor DSR, and a
    // line waiting for them would hold the command back until every attempt
    // at the reply has run out. RTS stays raised, as on a line without it.
    exchangeState.settings.fOutxCtsFlow = FALSE;
    exchangeState.settings.fOutxDsrFlow = FALSE;
    exchangeState.settings.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(exchangeState.port, &exchangeState.settings);
    PurgeComm(exchangeState.port, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

// Run before every byte of a reply: the thread's state is looked up once.
void setReadTimeout(int t) {
    ExchangeState &state = exchangeState;
    GetCommTimeouts(state.port, &state.timeouts);
    state.timeouts = withReadTimeout(state.timeouts, t);
    SetCommTimeouts(state.port, &state.timeouts);
    GetCommTimeouts(state.port, &state.timeouts);
}

int readByte(unsigned char *out) {
    setReadTimeout(readTimeoutTenths);
    DWORD count = 0;
    const BOOL ok = ReadFile(exchangeState.port, out, 1, &count, nullptr);
    return ok == TRUE && count > 0 ? 0 : ERR_RECEIVE_TIMEOUT;
}

size_t keptBytes(const unsigned char **bytes) {
#ifdef _WIN32
    (void)bytes;
    return 0;
#else
    // Once a reply's first byte is in, the time-outs are already those of an
    // attempt: setting them again before each byte would change nothing. The
    // record kept here is always the port's as last read back (a fresh
    // port's has no interval and never matches), so the port's being the
    // attempt's says it all.
    const ExchangeState &state = exchangeState;
    const COMMTIMEOUTS attempt = withReadTimeout(state.timeouts, readTimeoutTenths);
    return PeekKeptBytes(state.port, &attempt, bytes);
#endif
}

void takeBytes(size_t count) {
#ifdef _WIN32
    (void)count;
#else
    if (count != 0)
        TakeKeptBytes(exchangeState.port, static_cast<DWORD>(count));
#endif
}

void expectBytes(size_t count) {
#ifdef _WIN32
    (void)count;
#else
    ExpectBytes(exchangeState.port, static_cast<DWORD>(count));
#endif
}

int writeText(const char *bytes) {
    DWORD written = 0;
    WriteFile(exchangeState.port, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr);
    return 0;
}
