// SPDX-License-Identifier: Apache-2.0
#include "session.h"

#include <cerrno>
#include <poll.h>
#include <ctime>
#include <unistd.h>

#include "control.h"
#include "frames.h"
#include "monotonic.h"
#include "link/protocol/frame.h"
#include "link/protocol/sequences.h"

namespace sim {

namespace {

using monotonic::nanosPerSecond;
// Plays the reader's side of the line: it gathers received bytes into command frames, has them
// judged and writes the replies, at the pace of a serial line if a baud rate is set. runReader
// repeats serveExchange, which alternates between nextEvent, working off bytes already read, and
// receive, waiting for more; a finished frame goes to answer. Unread bytes and a half-gathered
// frame live in Session and carry over between exchanges until startLineAfresh drops them.
const int bitsPerByte = 10; // start bit, 8 data bits, stop bit

// The host's opening and closing sequences come outside a frame; the closing
// one ends the host's exchange.
const size_t sequenceLength = sizeof closingSequence - 1;

// A host that never closes its last exchange is not waited for longer.
const int64_t closingWait = 10 * nanosPerSecond;

// Command text the reader keeps; a longer frame is answered as malformed.
const size_t textCapacity = commandFrameSize;

} // namespace

bool sleepUntil(int64_t deadline, int stopFd) {
    for (;;) {
        const int64_t left = deadline - monotonic::nowNanos();
        if (left <= 0)
            return true;
        // To the nanosecond: a paced byte goes out when the line would carry
        // it, not at the next whole millisecond (at 9600 baud a character
        // takes 1.04 ms, and a poll in milliseconds would put each up to one
        // character late).
        const timespec wait = {static_cast<time_t>(left / nanosPerSecond),
                               static_cast<long>(left % nanosPerSecond)};
        pollfd stop = {stopFd, POLLIN, 0};
        const int ready = ppoll(&stop, stopFd >= 0 ? 1 : 0, &wait, nullptr);
        if (ready > 0)
            return false;
    }
}

namespace {

// When byte i of a transfer starting at start is on the line.
int64_t byteTime(const Session &session, int64_t start, size_t i) {
    // Counted from start with one division, so rounding does not build up from byte to byte: at
    // 9600 baud byte 3 is due 3 * 10 * 1000000000 / 9600 = 3125000 ns after start. The rate must
    // not be 0; callers deal with the unpaced line first.
    return start + static_cast<int64_t>(i) * bitsPerByte * nanosPerSecond /
                       static_cast<int64_t>(session.baud);
}

bool writeAll(int fd, const char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

void logLine(const Session &session, const std::string &line) {
    if (session.log == nullptr)
        return;
    std::fprintf(session.log, "%s\n", line.c_str());
    std::fflush(session.log);
}

enum class Event { None, FrameEnd, Closing };

// Takes one received byte into the frame being gathered.
Event takeByte(Session &session, unsigned char byte) {
    if (!session.inFrame) {
        if (byte == STX) {
            session.inFrame = true;
            session.overflow = false;
            session.text.clear();
            return Event::None;
        }
        // A sliding window over the last sequenceLength bytes, so the closing sequence is found
        // after other bytes and when it is spread over several reads.
        session.tail += static_cast<char>(byte);
        if (session.tail.size() > sequenceLength)
            session.tail.erase(0, session.tail.size() - sequenceLength);
        if (session.tail == closingSequence) {
            session.tail.clear();
            return Event::Closing;
        }
        return Event::None;
    }
    if (byte == STX) {
        // A fresh STX starts the frame again.
        session.overflow = false;
        session.text.clear();
    } else if (byte == ETX) {
        session.inFrame = false;
        session.tail.clear();
        return Event::FrameEnd;
    } else if (session.text.size() < textCapacity) {
        session.text += static_cast<char>(byte);
    } else {
        // The excess is dropped but the frame runs on to its ETX, so the rest is not mistaken for
        // bytes outside a frame.
        session.overflow = true;
    }
    return Event::None;
}

enum class Wait { Data, Stopped, Closed, TimedOut };

// Reads what the line has, waiting until deadline (negative: no limit).
Wait receive(int fd, Session &session, int stopFd, int64_t deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int timeout = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonic::nowNanos();
            if (left <= 0)
                return Wait::TimedOut;
            timeout = static_cast<int>((left + 999999) / 1000000);
        }
        const int ready = poll(fds, stopFd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wait::Closed;
        if (ready == 0)
            continue;
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0)
            return Wait::Stopped;
        // Data still waiting on a closed line comes with POLLIN and is read first; a hang-up alone
        // ends here.
        if ((fds[0].revents & POLLIN) == 0)
            return Wait::Closed;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return Wait::Closed;
        // At a line rate, a byte has arrived only once the line could have
        // carried it after the byte before.
        const int64_t readAt = monotonic::nowNanos();
        for (ssize_t i = 0; i < got; ++i) {
            if (session.baud != 0) {
                // A byte starts when the read returned or when the byte before it ended, whichever
                // is later. At 9600 baud three bytes read together at time T on an idle line count
                // as arrived at T + 1041666, T + 2083332 and T + 3124998 ns.
                const int64_t start = readAt > session.lineArrival ? readAt : session.lineArrival;
                session.lineArrival = byteTime(session, start, 1);
            }
            session.pending += chunk[i];
            session.pendingArrival.push_back(session.lineArrival);
        }
        return Wait::Data;
    }
}

// Takes pending bytes up to the next event; returns it with its byte's arrival.
Event nextEvent(Session &session, int64_t *arrival) {
    // Stops right after the byte that made an event, because a following STX would clear
    // session.text before judgeFrame has read it. The used part is erased from pending and
    // pendingArrival alike, as the two are matched by index.
    size_t used = 0;
    Event event = Event::None;
    while (used < session.pending.size() && event == Event::None) {
        event = takeByte(session, static_cast<unsigned char>(session.pending[used]));
        *arrival = session.pendingArrival[used];
        ++used;
    }
    session.pending.erase(0, used);
    session.pendingArrival.erase(session.pendingArrival.begin(),
                                 session.pendingArrival.begin() +
                                     static_cast<std::ptrdiff_t>(used));
    return event;
}

// Writes count reply bytes: at the line rate, each at its own deadline from
// start, or unpaced in one go. False when stopFd cut a paced reply short.
bool sendReply(int fd, const Session &session, const std::string &bytes, size_t count,
               int64_t start, int stopFd) {
    if (session.baud == 0) {
        writeAll(fd, bytes.data(), count);
        return true;
    }
    // Each deadline is taken from start, not from the previous write, so one late wake-up does not
    // delay the rest of the reply. A failed write returns true, as false is kept for a stop.
    for (size_t i = 0; i < count; ++i) {
        if (!sleepUntil(byteTime(session, start, i), stopFd))
            return false;
        if (!writeAll(fd, &bytes[i], 1))
            return true;
    }
    return true;
}

Answer judgeFrame(Session &session) {
    // Waiting control changes are applied before the command is looked at and may alter
    // session.fault, so answer must read the fault only after this call.
    applyControl(session.reader, &session.fault);
    Command command{0, Bytes()};
    const FrameError error = parseCommandFrame(session.text, session.overflow, &command);
    if (error != FrameError::None) {
        logLine(session, std::string("host:   ") + showBytes(session.text) + " is malformed (" +
                             frameErrorName(error) + ")");
        return Answer{0x60, 0x01, Bytes()};
    }
    logLine(session, "host:   " + describeCommand(command));
    return answerCommand(session.reader, command.command, command.data.data(), command.data.size());
}

// The recorded session's answer to the frame; one it does not hold is
// answered 6F00 (no precise diagnosis) and said on stderr.
Served replayAnswer(int fd, Session &session, int64_t frameArrival, int stopFd) {
    std::string bytes;
    if (!recordedAnswer(session.replay, session.text, &bytes)) {
        std::fprintf(stderr, "vurovod-sim: replay: %s holds no command %s; answered 6F00\n",
                     session.replay->path.c_str(), showBytes(session.text).c_str());
        bytes = answerFrame(Answer{0x6F, 0x00, Bytes()});
    } else if (bytes.empty()) {
        logLine(session, "reader: (silent, as recorded) to " + showBytes(session.text));
        return Served::Unanswered;
    }
    const int64_t now = monotonic::nowNanos();
    if (!sendReply(fd, session, bytes, bytes.size(), now > frameArrival ? now : frameArrival,
                   stopFd))
        return Served::Stopped;
    logLine(session, "reader: as recorded, " + showBytes(bytes));
    return Served::Answered;
}

Served answer(int fd, Session &session, int64_t frameArrival, int stopFd) {
    if (session.replay != nullptr)
        return replayAnswer(fd, session, frameArrival, stopFd);
    const Answer reply = judgeFrame(session);
    if (session.fault.kind == FaultKind::Silent) {
        logLine(session, "reader: (silent) " + describeAnswer(reply) + " not sent");
        return Served::Unanswered;
    }
    const std::string bytes = replyBytes(reply, session.fault);
    const bool hangup = session.fault.kind == FaultKind::Hangup;
    const size_t count =
        hangup && session.fault.amount < bytes.size() ? session.fault.amount : bytes.size();
    int64_t start = monotonic::nowNanos() > frameArrival ? monotonic::nowNanos() : frameArrival;
    // A late reader works on the command before it answers; what the host
    // sends meanwhile waits on the line for its turn.
    if (session.fault.kind == FaultKind::Late) {
        start += static_cast<int64_t>(session.fault.amount) * (nanosPerSecond / 1000);
        if (!sleepUntil(start, stopFd))
            return Served::Stopped;
    }
    if (!sendReply(fd, session, bytes, count, start, stopFd))
        return Served::Stopped;
    logLine(session, "reader: " + describeAnswer(reply) + " as " +
                         showBytes(bytes.substr(0, count)) + (hangup ? " and hangs up" : ""));
    return hangup ? Served::HungUp : Served::Answered;
}

// After the last answer: let the host read it and close its exchange.
Served awaitClosing(int fd, Session &session, int stopFd) {
    // One deadline covers the whole wait, so further frames from the host do not extend it.
    // Running out of time or losing the line still gives Answered.
    const int64_t deadline = monotonic::nowNanos() + closingWait;
    for (;;) {
        int64_t arrival = 0;
        const Event event = nextEvent(session, &arrival);
        if (event == Event::Closing)
            return Served::Answered;
        if (event == Event::FrameEnd)
            logLine(session, "host:   a frame after the last exchange, not answered");
        if (event != Event::None)
            continue;
        const Wait wait = receive(fd, session, stopFd, deadline);
        if (wait == Wait::Stopped)
            return Served::Stopped;
        if (wait != Wait::Data)
            return Served::Answered;
    }
}

} // namespace

Session makeSession(const Reader &reader, const Fault &fault, unsigned long baud, FILE *log) {
    Session session;
    session.reader = reader;
    session.fault = fault;
    session.baud = baud;
    session.log = log;
    return session;
}

Served serveExchange(int fd, Session &session, int stopFd) {
    for (;;) {
        int64_t arrival = 0;
        const Event event = nextEvent(session, &arrival);
        if (event == Event::FrameEnd)
            return answer(fd, session, arrival, stopFd);
        if (event != Event::None)
            continue;
        const Wait wait = receive(fd, session, stopFd, -1);
        if (wait == Wait::Stopped)
            return Served::Stopped;
        if (wait != Wait::Data)
            return Served::LineClosed;
    }
}

Served runReader(int fd, Session &session, int stopFd, unsigned long exchanges) {
    for (;;) {
        const Served served = serveExchange(fd, session, stopFd);
        if (served == Served::HungUp) {
            // Counted even without a limit, and kept in the session for the caller to compare.
            // Closing the master is what hangs up on the host, so the caller must not use or close
            // fd again.
            ++session.answered;
            close(fd);
            return served;
        }
        // The increment stands behind the test of exchanges, so answers are counted here only when
        // there is a limit; an Unanswered frame adds nothing.
        if (served == Served::Answered && exchanges != 0 && ++session.answered >= exchanges)
            return awaitClosing(fd, session, stopFd);
        if (served != Served::Answered && served != Served::Unanswered)
            return served;
    }
}

// Leaves reader, fault and answered alone, so the cards and the count outlive a hang-up.
void startLineAfresh(Session &session) {
    session.pending.clear();
    session.pendingArrival.clear();
    session.lineArrival = 0;
    session.inFrame = false;
    session.overflow = false;
    session.text.clear();
    session.tail.clear();
}

} // namespace sim
