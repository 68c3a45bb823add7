// SPDX-License-Identifier: Apache-2.0
// The reader's end of the serial line: a pseudo-terminal master on which it
// gathers command frames and writes its replies.
#ifndef VUROVOD_SIM_SESSION_H
#define VUROVOD_SIM_SESSION_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "card.h"
#include "faults.h"
#include "replay.h"

namespace sim {

struct Session {
    Reader reader;
    Fault fault;
    unsigned long baud;       // 0: unpaced
    FILE *log;                // every frame both ways, decoded; nullptr for none
    Replay *replay = nullptr; // answers as a recorded session did; nullptr: the cards answer

    // Reception, carried from one exchange to the next.
    std::string pending;                 // bytes read but not looked at yet
    std::vector<int64_t> pendingArrival; // when each of them counts as arrived
    int64_t lineArrival = 0;             // arrival of the last byte received
    bool inFrame = false;
    bool overflow = false;      // the frame did not fit the reader's buffer
    std::string text;           // of the frame being gathered
    std::string tail;           // the last bytes outside a frame
    unsigned long answered = 0; // exchanges answered, hung-up ones included
};

Session makeSession(const Reader &reader, const Fault &fault, unsigned long baud, FILE *log);

enum class Served {
    Answered,   // a command frame came and was answered
    Unanswered, // a command frame came and the silent reader let it be
    Stopped,    // stopFd became readable
    HungUp,     // the reply was cut short by the hangup fault
    LineClosed, // the line went away
};

// Gathers the next command frame from fd, skipping anything outside a frame,
// and answers it. Returns early with Stopped when stopFd (or -1) is readable.
Served serveExchange(int fd, Session &session, int stopFd);

// Serves exchanges until stopped, until the line is lost, or after the
// exchanges-th answer (0: no limit; counted in session.answered) once the
// host has closed that exchange. On HungUp fd has been closed.
Served runReader(int fd, Session &session, int stopFd, unsigned long exchanges);

// Forgets what the last line left half received, for a fresh line.
void startLineAfresh(Session &session);

// Sleeps until deadline (on the monotonic clock, in nanoseconds); false, at
// once, when stopFd (or -1) becomes readable.
bool sleepUntil(int64_t deadline, int stopFd);

} // namespace sim

#endif
