// SPDX-License-Identifier: Apache-2.0
#include "fake_comm.h"

#include <deque>

#include "library_state.h"

namespace fake {
namespace {

// Only compared, never dereferenced; it has to differ from INVALID_HANDLE_VALUE, which a failed
// open returns.
HANDLE const goodHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5A));

// Holds both what a test sets up for the port and what the code under test did to it, so assigning
// a new Script clears the two together.
struct Script {
    bool openFails = false;
    bool notSerial = false;
    bool open = false;
    std::vector<BOOL> closeResults;
    size_t closesDone = 0;
    DCB state{};
    COMMTIMEOUTS timeouts{};
    std::deque<ReadOutcome> reads;
    // The outcome of each read once the queue is empty; a time-out unless the test chooses
    // otherwise.
    Read whenEmpty = Read::Timeout;
    std::vector<Call> calls;
    size_t readCalls = 0;
    OpenArguments openArguments{};
    ULONGLONG clockMs = 0; // moved on by every read: a byte's time, or the wait it timed out
    std::vector<Expectation> expectations;
};

// One port for the whole process, without a lock: the calls must come from one thread at a time.
Script script;

// The reference points into a vector and is good only until the next record(), so callers fill in
// the details at once. Calls are recorded before their handle is checked, so refused ones are
// listed too.
Call &record(const char *name) {
    script.calls.push_back(Call{name, std::string(), DCB{}, COMMTIMEOUTS{}});
    return script.calls.back();
}

bool valid(HANDLE handle) {
    return handle == goodHandle && !script.openFails;
}

} // namespace

void reset() {
    script = Script();
}

// The library's state is global and outlives a test, so it is put back along with the script;
// otherwise one test's exchange could affect the next.
void freshStart() {
    reset();
    exchangeState = ExchangeState{};
    libraryState = LibraryState{};
}

void failOpen() {
    script.openFails = true;
}
void notSerial() {
    script.notSerial = true;
}
// The first close of the good handle gets the first result, the second the next, and closes past
// the end of the list succeed.
void closeResults(std::vector<BOOL> results) {
    script.closeResults = std::move(results);
}
void portState(const DCB &state) {
    script.state = state;
}
void portTimeouts(const COMMTIMEOUTS &timeouts) {
    script.timeouts = timeouts;
}

// Each ReadFile takes one entry, so a string of five bytes needs five reads.
void queueBytes(const std::string &bytes) {
    for (char c : bytes)
        script.reads.push_back(ReadOutcome{Read::Byte, static_cast<unsigned char>(c)});
}

void queueOutcome(Read kind) {
    script.reads.push_back(ReadOutcome{kind, 0});
}
void whenScriptEnds(Read kind) {
    script.whenEmpty = kind;
}
const std::vector<Call> &calls() {
    return script.calls;
}

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const Call &call : script.calls)
        names.push_back(call.name);
    return names;
}

// Joins the writes in call order, whatever their sizes, so a test can compare the line's bytes
// without knowing how they were split up.
std::string written() {
    std::string all;
    for (const Call &call : script.calls) {
        if (call.name == "WriteFile")
            all += call.bytes;
    }
    return all;
}

size_t readCalls() {
    return script.readCalls;
}

const std::vector<Expectation> &expectations() {
    return script.expectations;
}

namespace {

// Calls the visit with the index of every ReadFile made with a read time-out
// of waitMs, until it says to stop.
template <typename Visit> void forEachReadWaiting(DWORD waitMs, Visit visit) {
    // The time-out in force is followed through the recorded SetCommTimeouts calls. Values set
    // with portTimeouts() are not recorded, so reads made before the first such call count as
    // waiting 0 ms.
    DWORD programmed = 0;
    for (size_t i = 0; i < script.calls.size(); ++i) {
        const Call &call = script.calls[i];
        if (call.name == "SetCommTimeouts")
            programmed = call.timeouts.ReadTotalTimeoutConstant;
        else if (call.name == "ReadFile" && programmed == waitMs && !visit(i))
            return;
    }
}

} // namespace

size_t readsWaiting(DWORD waitMs) {
    size_t count = 0;
    forEachReadWaiting(waitMs, [&](size_t) {
        ++count;
        return true;
    });
    return count;
}

// Gives an index into calls(), or calls().size() when no read waited that long, so check it before
// using it as an index.
size_t firstReadWaiting(DWORD waitMs) {
    size_t first = script.calls.size();
    forEachReadWaiting(waitMs, [&](size_t i) {
        first = i;
        return false;
    });
    return first;
}

ULONGLONG clockMs() {
    return script.clockMs;
}

const OpenArguments &openArguments() {
    return script.openArguments;
}

} // namespace fake

using fake::script;

// The arguments are kept even when the open is made to fail, so a test can check them in both
// cases. A null name is stored as an empty string.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    fake::record("CreateFileA");
    fake::OpenArguments &arguments = script.openArguments;
    arguments.name = name != nullptr ? name : "";
    arguments.access = access;
    arguments.shareMode = shareMode;
    arguments.security = security != nullptr;
    arguments.disposition = disposition;
    arguments.flags = flags;
    arguments.templateFile = templateFile != nullptr;
    if (script.openFails)
        return INVALID_HANDLE_VALUE;
    script.open = true;
    return fake::goodHandle;
}

BOOL CloseHandle(HANDLE handle) {
    fake::record("CloseHandle");
    if (!fake::valid(handle))
        return FALSE;
    // Counted only for a valid handle, so closing a bad one does not use up a scripted result.
    const size_t index = script.closesDone++;
    const BOOL result = index < script.closeResults.size() ? script.closeResults[index] : TRUE;
    if (result == TRUE)
        script.open = false;
    return result;
}

// With notSerial() the open succeeds and this call is the one that fails, as for a name that is
// not a serial port.
BOOL GetCommState(HANDLE handle, LPDCB dcb) {
    fake::record("GetCommState");
    if (!fake::valid(handle) || script.notSerial)
        return FALSE;
    *dcb = script.state;
    return TRUE;
}

BOOL SetCommState(HANDLE handle, LPDCB dcb) {
    fake::record("SetCommState").state = *dcb;
    if (!fake::valid(handle))
        return FALSE;
    script.state = *dcb;
    return TRUE;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
    // The flags are stored as decimal text in the field that otherwise holds written bytes;
    // written() picks by call name, so they do not mix.
    fake::record("PurgeComm").bytes = std::to_string(flags);
    return fake::valid(handle) ? TRUE : FALSE;
}

BOOL GetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    fake::record("GetCommTimeouts");
    if (!fake::valid(handle))
        return FALSE;
    *timeouts = script.timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    fake::record("SetCommTimeouts").timeouts = *timeouts;
    if (!fake::valid(handle))
        return FALSE;
    script.timeouts = *timeouts;
    return TRUE;
}

// Our serial layer's own call beside the Win32 ones: the scripted line keeps
// no byte, so every byte goes through the calls a Windows build makes.
DWORD PeekKeptBytes(HANDLE, const COMMTIMEOUTS *, const unsigned char **) {
    return 0;
}

void TakeKeptBytes(HANDLE, DWORD) {}

// Kept apart from the calls: a Windows build makes none.
void ExpectBytes(HANDLE, DWORD count) {
    // The number of reads made so far places the expectation among them: a value of 3 means it
    // came after the third read and before the fourth.
    script.expectations.push_back(fake::Expectation{script.readCalls, count});
}

// Hands over one byte at most, whatever size was asked for. The count is zeroed first, so a failed
// read reports no bytes.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD, LPDWORD read, LPOVERLAPPED) {
    fake::record("ReadFile");
    ++script.readCalls;
    *read = 0;
    if (!fake::valid(handle))
        return FALSE;
    fake::ReadOutcome outcome{script.whenEmpty, 0};
    if (!script.reads.empty()) {
        outcome = script.reads.front();
        script.reads.pop_front();
    }
    switch (outcome.kind) {
    case fake::Read::Byte:
        *static_cast<unsigned char *>(buffer) = outcome.byte;
        *read = 1;
        script.clockMs += fake::byteMs;
        return TRUE;
    case fake::Read::Timeout:
        // As on Windows, a read that times out succeeds with a count of 0. The clock jumps by the
        // programmed wait, so a test of long time-outs takes no real time.
        script.clockMs += script.timeouts.ReadTotalTimeoutConstant;
        return TRUE;
    case fake::Read::Fail:
        break;
    }
    return FALSE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
    // The bytes are copied here because the caller's buffer may be gone when the test looks at
    // them.
    fake::record("WriteFile").bytes.assign(static_cast<const char *>(buffer), toWrite);
    *written = 0;
    if (!fake::valid(handle))
        return FALSE;
    *written = toWrite;
    return TRUE;
}

// Time moves only in ReadFile, so a loop that waits on this clock without reading would not end.
ULONGLONG GetTickCount64() {
    fake::record("GetTickCount64");
    return script.clockMs;
}
