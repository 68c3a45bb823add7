// SPDX-License-Identifier: Apache-2.0
// A scripted stand-in for the serial calls, linked into unit tests and fuzz
// targets in place of the platform layer. It records every call and answers
// reads from a script of outcomes.
#ifndef VUROVOD_TESTS_FAKE_COMM_H
#define VUROVOD_TESTS_FAKE_COMM_H

#include <cstddef>
#include <string>
#include <vector>

#include "link/serial/comm.h"

namespace fake {

// What one ReadFile call does.
enum class Read { Byte, Timeout, Fail };
struct ReadOutcome {
    Read kind;
    unsigned char byte;
};

// One recorded call. For writes `bytes` holds what was written; for
// SetCommState and SetCommTimeouts the records passed are kept.
struct Call {
    std::string name;
    std::string bytes;
    DCB state;
    COMMTIMEOUTS timeouts;
};

// Back to a fresh port: the open works, every close works, nothing to read.
void reset();

// A fresh port, and the library as just loaded: no exchange state, no
// status message.
void freshStart();

// The port cannot be opened: CreateFileA gives INVALID_HANDLE_VALUE and every
// later call on that handle fails at once.
void failOpen();

// The port opens but is no serial port (a plain file, say): GetCommState
// fails on it.
void notSerial();

// Results of the successive CloseHandle calls (TRUE once the list runs out).
void closeResults(std::vector<BOOL> results);

// The port's own settings, as GetCommState reports them.
void portState(const DCB &state);
void portTimeouts(const COMMTIMEOUTS &timeouts);

// Appends reply bytes, one per ReadFile call.
void queueBytes(const std::string &bytes);
// Appends one outcome that is not a byte.
void queueOutcome(Read kind);
// What ReadFile does once the script is used up (Timeout unless set).
void whenScriptEnds(Read kind);

const std::vector<Call> &calls();
// Names of the calls in order, e.g. "CreateFileA", "WriteFile".
std::vector<std::string> callNames();
// Everything written to the port, in order.
std::string written();
// Number of ReadFile calls made.
size_t readCalls();

// What the library told our serial layer of the bytes still due
// (ExpectBytes), each after that many ReadFile calls. Not among calls(): a
// Windows build makes no such call.
struct Expectation {
    size_t afterReads;
    DWORD count;
};
const std::vector<Expectation> &expectations();

// The ReadFile calls made with a read time-out of waitMs (the reply's 2 s
// attempts, the 1 s reads that wait for the line to fall silent), and the
// index in calls() of the first of them (calls().size() when there is none).
size_t readsWaiting(DWORD waitMs);
size_t firstReadWaiting(DWORD waitMs);

// The port's clock, which GetTickCount64 reports: every byte read moves it on
// by byteMs (a byte's time at 9600 baud, rounded up), every timed-out read by
// the read's whole time-out.
const ULONGLONG byteMs = 2;
ULONGLONG clockMs();

// The arguments of the last CreateFileA call.
struct OpenArguments {
    std::string name;
    DWORD access;
    DWORD shareMode;
    bool security; // security attributes were passed
    DWORD disposition;
    DWORD flags;
    bool templateFile; // a template handle was passed
};
const OpenArguments &openArguments();

} // namespace fake

#endif
