// SPDX-License-Identifier: Apache-2.0
#include "scripted_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dlfcn.h>

#include "reply_frames.h"

namespace scripted {

// Simulates a serial line on a virtual clock, so timing tests run without real waiting. All
// functions share this one object: the send functions queue bytes with due times, read hands over
// those already due, and wait or an intercepted absolute sleep moves nowNs forward. Reading never
// advances the clock. Bytes must be queued in time order, since only the front of the queue is
// checked.
Line line;

ssize_t read(void *buffer, size_t count) {
    ++line.reads;
    size_t got = 0;
    while (got < count && !line.pending.empty() && line.pending.front().atNs <= line.nowNs) {
        static_cast<char *>(buffer)[got++] = line.pending.front().byte;
        line.pending.pop_front();
    }
    // A count of zero also ends here, even with bytes due.
    if (got == 0) {
        errno = EAGAIN;
        return -1;
    }
    line.lastBytesReadNs = line.nowNs;
    return static_cast<ssize_t>(got);
}

int wait(long long timeoutNs) {
    // A byte already due costs no wake-up, so pollWakeups counts just the waits that found nothing
    // ready.
    if (!line.pending.empty() && line.pending.front().atNs <= line.nowNs)
        return 1;
    ++line.pollWakeups;
    const long long endNs = timeoutNs < 0 ? -1 : line.nowNs + timeoutNs;
    // A byte due exactly at the deadline still counts as arrived.
    if (!line.pending.empty() && (endNs < 0 || line.pending.front().atNs <= endNs)) {
        line.nowNs = line.pending.front().atNs;
        return 1;
    }
    ++line.timeouts;
    if (endNs >= 0) // without a time-out on a silent line: a test that never ends
        line.nowNs = endNs;
    return 0;
}

void sendPaced(const std::string &text, long long fromNs, long long eachNs) {
    for (size_t i = 0; i < text.size(); ++i)
        line.pending.push_back({fromNs + static_cast<long long>(i) * eachNs, text[i]});
}

void sendInBursts(const std::string &text, long long fromNs, size_t burst) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Index of the last character in this one's burst, capped for a short final burst. With
        // burst 16 and 516 characters, index 20 gives 31 and index 515 gives 515. burst must not
        // be zero.
        const size_t burstEnd = std::min(text.size(), (i / burst + 1) * burst) - 1;
        line.pending.push_back({fromNs + static_cast<long long>(burstEnd) * characterNs, text[i]});
    }
}

long long lastArrival() {
    return line.pending.back().atNs;
}

void expectEndsAt(long long lastByteNs) {
    EXPECT_EQ(line.nowNs, lastByteNs) << "the reply ends as its last byte comes";
}

void expectReplyGathered(long long fromNs, size_t burst, int atMostWaits,
                         const std::function<int()> &collect, const char *buffer) {
    const std::string reply = longestReply();
    ASSERT_EQ(reply.size(), 516u);
    sendInBursts(reply, fromNs, burst);
    // Taken before collect runs, because reads empty the queue and lastArrival needs a pending
    // byte.
    const long long end = lastArrival();
    ASSERT_EQ(collect(), 516);
    EXPECT_EQ(std::string(buffer, reply.size()), reply);
    // The counters are not reset here, so waits made before this call count towards the limit.
    EXPECT_LE(line.sleeps + line.pollWakeups, atMostWaits);
    expectEndsAt(end);
}

std::string longestReply() {
    kit::Bytes data;
    // Multiplying by 7 modulo 256 repeats no value within 253 steps, so a lost or swapped byte
    // changes the reply.
    for (int i = 0; i < 253; ++i)
        data.push_back(static_cast<unsigned char>(i * 7 + 1));
    return kit::replyFrame(0x90, 0x00, data);
}

} // namespace scripted

using scripted::line;

extern "C" int clock_gettime(clockid_t clock, struct timespec *time) noexcept {
    using ClockGettime = int (*)(clockid_t, struct timespec *);
    // RTLD_NEXT finds the definition after this one; calling clock_gettime by name would recurse.
    static const ClockGettime next =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (!line.armed || clock != CLOCK_MONOTONIC)
        return next(clock, time);
    time->tv_sec = static_cast<time_t>(line.nowNs / 1000000000);
    time->tv_nsec = static_cast<long>(line.nowNs % 1000000000);
    return 0;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec *until,
                               struct timespec *left) {
    using ClockNanosleep = int (*)(clockid_t, int, const struct timespec *, struct timespec *);
    static const ClockNanosleep next =
        reinterpret_cast<ClockNanosleep>(dlsym(RTLD_NEXT, "clock_nanosleep"));
    if (!line.armed || clock != CLOCK_MONOTONIC || flags != TIMER_ABSTIME)
        return next(clock, flags, until, left);
    ++line.sleeps;
    const long long untilNs = static_cast<long long>(until->tv_sec) * 1000000000 + until->tv_nsec;
    // A deadline already past leaves the clock alone, yet still counts as a sleep and runs
    // afterSleep.
    if (untilNs > line.nowNs)
        line.nowNs = untilNs;
    if (line.afterSleep)
        line.afterSleep(line.nowNs);
    return 0;
}
