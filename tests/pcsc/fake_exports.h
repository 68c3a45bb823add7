// SPDX-License-Identifier: Apache-2.0
// A fake of the library's four exports for the driver's tests: it records
// every call and answers from a script, and can hold calls the way a reader
// that stopped answering would. It also stands for pcscd's log_msg.
#ifndef VUROVOD_TESTS_PCSC_FAKE_EXPORTS_H
#define VUROVOD_TESTS_PCSC_FAKE_EXPORTS_H

#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<unsigned char>;

enum class Kind { PowerUp, PowerDown, Command };

struct Call {
    Kind kind;
    int slot;
    int cla, ins, p1, p2, lc, le; // for Command
    Bytes data;
    std::string port;
};

struct Answer {
    int result;
    Bytes data;
    unsigned char sw1;
    unsigned char sw2;
};

// Forgets calls and script; calls are answered 0, no data, 90 00 until
// something is scripted.
void reset();
void script(const Answer &answer);
std::vector<Call> calls();

// While held, calls wait inside the library until released.
void hold();
void release();
// Releases, and waits until no call is inside the library any more, so that
// a call the driver abandoned takes no answer scripted for the next test.
void settle();

// The most calls that were inside the library at one time.
int mostAtOnce();

// What the driver wrote to pcscd's log (the fake's log_msg), with its priority.
struct Logged {
    int priority;
    std::string text;
};
std::vector<Logged> logged();
// Whether some line logged since the last reset holds text.
bool loggedWith(const std::string &text);

} // namespace fake

#endif
