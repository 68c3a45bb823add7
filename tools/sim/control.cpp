// SPDX-License-Identifier: Apache-2.0
#include "control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frames.h"
#include "reading_thread.h"

namespace sim {

namespace {

enum class Change { Insert, Remove, Fault };

struct Request {
    Change change;
    size_t slot;
    Fault fault;
};

std::mutex queueLock;
std::vector<Request> queue;

// The FIFO's reader, and what it has of the line being read.
ReadingThread controlReading;
std::string line;
bool tooLong = false;

// The fault a one-off fault stood in for, put back at the next answer.
bool restorePending = false;
Fault savedFault;

bool readSlot(const std::string &text, size_t *slot) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 3)
        return false;
    *slot = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

void carryOut(Reader &reader, const Request &request, Fault *fault) {
    if (request.change == Change::Fault) {
        savedFault = *fault;
        *fault = request.fault;
        restorePending = true;
        return;
    }
    if (request.slot >= reader.slots.size()) {
        std::fprintf(stderr, "vurovod-sim: control: there is no slot %zu\n", request.slot);
        return;
    }
    Card &card = reader.slots[request.slot];
    card.present = request.change == Change::Insert;
    card.powered = false;
    if (request.change == Change::Insert) {
        card.selected = Selected::MasterFile;
        card.triesLeft = pinTries;
    }
    card.pending.clear();
    card.chained.clear();
    card.enveloped.clear();
}

// Queues one line, and says so on log once it is queued. A refused line may
// hold any byte: the error names its control bytes rather than sending them
// to the terminal.
void takeLine(const std::string &line, FILE *log) {
    std::string error;
    if (!queueControlLine(line, &error)) {
        std::fprintf(stderr, "vurovod-sim: control: %s\n", showBytes(error).c_str());
    } else if (log != nullptr) {
        std::fprintf(log, "control: %s\n", line.c_str());
        std::fflush(log);
    }
}

// A control line is short; a longer one is no command, and its bytes are
// not kept.
const size_t maxLineLength = 256;
// What an error shows of a line too long.
const size_t shownOfLongLine = 32;

void refuseLongLine(const std::string &start) {
    std::fprintf(stderr, "vurovod-sim: control: a line longer than %zu bytes, skipped: %s...\n",
                 maxLineLength, showBytes(start).c_str());
}

// Takes the bytes read from the FIFO into line, a command at each newline.
void takeBytes(const char *bytes, size_t count, FILE *log) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') {
            if (line.size() < maxLineLength)
                line += bytes[i];
            else
                tooLong = true;
            continue;
        }
        if (tooLong)
            refuseLongLine(line.substr(0, shownOfLongLine));
        else if (!line.empty())
            takeLine(line, log);
        line.clear();
        tooLong = false;
    }
}

// Opens the control FIFO at path, made when it is not there; one that is
// there must be this user's FIFO, closed to everyone else, or anyone could
// take cards out. -1 with error set otherwise.
int openControlFifo(const std::string &path, std::string *error) {
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        *error = "cannot make the control FIFO " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Nothing but a FIFO is opened (a device might act on an open); opened
    // for writing as well, so that the FIFO never reads as ended when a
    // writer goes.
    struct stat info;
    int fd = -1;
    if (lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    std::string problem;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        problem = "not a FIFO";
    else if (info.st_uid != geteuid())
        problem = "another user's FIFO";
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        problem = "open to other users (make it mode 0600)";
    if (problem.empty())
        return fd;
    *error = "refusing the control FIFO " + path + ": " + problem;
    if (fd >= 0)
        close(fd);
    return -1;
}

} // namespace

bool queueControlLine(const std::string &line, std::string *error) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    Request request{Change::Insert, 0, Fault()};
    if (verb == "insert" || verb == "remove") {
        request.change = verb == "insert" ? Change::Insert : Change::Remove;
        if (!readSlot(argument, &request.slot)) {
            *error = verb + " wants a slot number: " + line;
            return false;
        }
    } else if (verb == "fault") {
        request.change = Change::Fault;
        if (!parseFault(argument, &request.fault)) {
            *error = std::string("fault wants one of ") + faultNames + ": " + line;
            return false;
        }
    } else {
        *error = "unknown command: " + line;
        return false;
    }
    const std::lock_guard<std::mutex> hold(queueLock);
    if (queue.size() >= maxQueuedControls) {
        *error = std::to_string(maxQueuedControls) +
                 " commands wait already for the next answer, the most that are kept: " + line;
        return false;
    }
    queue.push_back(request);
    return true;
}

void applyControl(Reader &reader, Fault *fault) {
    // A line written before the command came is carried out for its answer,
    // however late the reading thread would have got to it.
    catchUp(&controlReading);
    const std::lock_guard<std::mutex> hold(queueLock);
    if (restorePending) {
        *fault = savedFault;
        restorePending = false;
    }
    for (const Request &request : queue)
        carryOut(reader, request, fault);
    queue.clear();
}

bool startControl(const std::string &path, FILE *log, std::string *error) {
    if (controlReading.thread.joinable()) {
        *error = "the control FIFO is read already";
        return false;
    }
    const int fd = openControlFifo(path, error);
    line.clear();
    tooLong = false;
    if (fd < 0 ||
        !startReading(
            &controlReading, fd,
            [log](const char *bytes, size_t count) { takeBytes(bytes, count, log); }, error))
        return false;
    // Whichever way the program ends, the thread is stopped before it goes.
    std::atexit(stopControl);
    return true;
}

void stopControl() {
    stopReading(&controlReading);
    // What no answer took goes with the FIFO: a control started again (a
    // reader of a later test in the same process) starts empty.
    const std::lock_guard<std::mutex> hold(queueLock);
    queue.clear();
}

} // namespace sim
