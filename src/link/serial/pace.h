// SPDX-License-Identifier: Apache-2.0
// A reply read at the line's pace, for every kind of port: a local line and a
// network serial server's alike bring a reply's characters one after another
// at the line's speed, and the port that knows how many are still due can
// sleep until the line can have brought them, instead of waking for each.
// Plain functions over one record per port; the port reads, they keep the
// schedule and say how long to sleep.
#ifndef VUROVOD_LINK_SERIAL_PACE_H
#define VUROVOD_LINK_SERIAL_PACE_H

#include <cstddef>
#include <cstdint>

struct LinePace {
    uint32_t due;          // bytes the link expects from the line beyond those read
    long long emptiedNs;   // when a read last took all there was: what comes next came after it
    bool atLinePace;       // since the last write the line brought nothing faster than its speed
    long long characterNs; // one character's time on the line as set; 0 when unknown
    // The line's schedule: a byte read had come by paceFromNs, and paced more
    // have been read since; the next to come comes by paceFromNs + (paced + 1)
    // character times, and so on.
    long long paceFromNs; // 0: not known (since the last write, or the line fell behind)
    long long paced;
};

// Nanoseconds one character takes at baud with dataBits data bits, a parity
// bit or none, and one stop bit or two (with the start bit); 0 for a speed
// of 0.
long long characterTimeNs(long long baud, int dataBits, bool parity, bool twoStopBits);

// The record of a port just opened, its speed not yet known.
void startPace(LinePace *pace);

// count bytes of the reply are due after those handed out, kept of them
// already read from the line.
void expectPaced(LinePace *pace, size_t count, size_t kept);

// A command went out at nowNs: what the line brings next answers it, at a
// pace not yet known.
void paceAfterWrite(LinePace *pace, long long nowNs);

// Whether a read that finds nothing kept sleeps until the line can have
// brought what is due, instead of waiting for the next byte.
bool gathering(const LinePace *pace);

// When that sleep ends, never past deadlineNs (negative: none); *expected
// gets the bytes it waits for.
long long gatherUntil(const LinePace *pace, long long deadlineNs, size_t *expected);

// Takes note of count bytes read at readNs from a line found empty at
// sinceNs: the time a wait for the line ended (woke), or when a read last
// took all there was. expected: the bytes a gathering sleep waited for, 0
// when there was none; tookAll: the read took all the line had.
void noteBytes(LinePace *pace, size_t count, long long sinceNs, long long readNs, bool woke,
               size_t expected, bool tookAll);

// The time on a clock that never steps back, in nanoseconds.
long long monotonicNs();

// Sleeps until that clock reads untilNs; a signal does not cut the sleep
// short, nor lengthen it.
void sleepUntil(long long untilNs);

#endif
