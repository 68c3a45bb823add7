// SPDX-License-Identifier: Apache-2.0
// A reply's bytes come at the line's pace, at 9600 baud one each 1.04 ms,
// and waiting for each with poll would wake the host for every one. Once the
// link has said how many are still due (ExpectBytes), a read that finds the
// line empty sleeps instead until the line, sending without a pause, can have
// brought all but the last of them, and takes them together; the last is
// waited for as it comes (with poll), so the reply ends no later than read
// byte by byte. (Sleeping past the last byte's time saves that one wake-up
// but not its CPU, which after a sleep of many characters goes to work the
// call must do anyway, and it makes every reply end that much later.) The
// time is reckoned from the byte that ended
// a wait for the line, which came just before it woke, so the delays of
// waking do not add up over a reply's sleeps. When fewer have come (a line a
// little slower than its speed, one that brings its bytes in bursts), the
// next is waited for and the gathering goes on from the moment it comes. The
// sleep never goes past the read's time-out, and a read after it that finds
// nothing waits for the rest of that time-out: a line that pauses or falls
// silent is timed out exactly as before. Nor does one sleep wait for more
// than gatherAtMost characters, so that a frame shorter than its length byte
// says, or a reader that stops in the middle of a reply, is seen at most that
// many characters' time later than it would be byte by byte.
#include "pace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif

namespace {

const long long gatherAtMost = 64;

// Bytes one read may bring beyond what the line's speed allows since it was
// last found empty: those that came while this thread waited to run again.
// A line that brings more (a pseudo-terminal whose other end writes the reply
// at once, a network bridge that hands on a burst) is not paced by its speed:
// gathering by that speed would only make its reply wait, so until the next
// write it is read as it comes.
const long long burstAllowance = 32;

} // namespace

long long characterTimeNs(long long baud, int dataBits, bool parity, bool twoStopBits) {
    const long long bits = 1 + dataBits + (parity ? 1 : 0) + (twoStopBits ? 2 : 1);
    return baud > 0 ? bits * 1000000000LL / baud : 0;
}

void startPace(LinePace *pace) {
    *pace = LinePace{};
    pace->atLinePace = true;
}

void expectPaced(LinePace *pace, size_t count, size_t kept) {
    pace->due = count > kept ? static_cast<uint32_t>(count - kept) : 0;
}

void paceAfterWrite(LinePace *pace, long long nowNs) {
    pace->due = 0;
    pace->atLinePace = true;
    pace->emptiedNs = nowNs;
    pace->paceFromNs = 0;
}

bool gathering(const LinePace *pace) {
    return pace->due > 1 && pace->atLinePace && pace->characterNs > 0 && pace->paceFromNs != 0;
}

long long gatherUntil(const LinePace *pace, long long deadlineNs, size_t *expected) {
    const long long awaited = pace->due - 1 < gatherAtMost ? pace->due - 1 : gatherAtMost;
    *expected = static_cast<size_t>(awaited);
    const long long until = pace->paceFromNs + (pace->paced + awaited) * pace->characterNs;
    return deadlineNs >= 0 && until > deadlineNs ? deadlineNs : until;
}

void noteBytes(LinePace *pace, size_t count, long long sinceNs, long long readNs, bool woke,
               size_t expected, bool tookAll) {
    if (pace->atLinePace && pace->characterNs > 0 &&
        static_cast<long long>(count) > burstAllowance + 2 * (readNs - sinceNs) / pace->characterNs)
        pace->atLinePace = false;
    if (woke) {
        // The last of them had come when the wait ended: the schedule begins there.
        pace->paceFromNs = sinceNs;
        pace->paced = 0;
    } else if (count < expected) {
        pace->paceFromNs = 0; // behind its schedule: the next is waited for
    } else if (pace->paceFromNs != 0) {
        pace->paced += static_cast<long long>(count);
    }
    pace->due -= count < pace->due ? static_cast<uint32_t>(count) : pace->due;
    if (tookAll)
        pace->emptiedNs = readNs;
}

#ifdef _WIN32
long long monotonicNs() {
    static const long long perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<long long>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart / perSecond * 1000000000 +
           now.QuadPart % perSecond * 1000000000 / perSecond;
}

// Sleep counts whole milliseconds: the last one is slept whole.
void sleepUntil(long long untilNs) {
    const long long left = untilNs - monotonicNs();
    if (left > 0)
        Sleep(static_cast<DWORD>((left + 999999) / 1000000));
}
#else
long long monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntil(long long untilNs) {
    const timespec until = {static_cast<time_t>(untilNs / 1000000000),
                            static_cast<long>(untilNs % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
#endif
