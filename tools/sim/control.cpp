// SPDX-License-Identifier: Apache-2.0
#include "control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The FIFO's reader, and the pipe that stops it.
std::thread reader;
int stopPipe[2] = {-1, -1};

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
}

// Queues one line, and says so on log once it is queued.
void takeLine(const std::string &line, FILE *log) {
    std::string error;
    if (!queueControlLine(line, &error)) {
        std::fprintf(stderr, "vurovod-sim: control: %s\n", error.c_str());
    } else if (log != nullptr) {
        std::fprintf(log, "control: %s\n", line.c_str());
        std::fflush(log);
    }
}

void readControl(int fd, int stopFd, FILE *log) {
    std::string line;
    char chunk[256];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((fds[1].revents & POLLIN) != 0)
            break;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                line += chunk[i];
                continue;
            }
            if (!line.empty())
                takeLine(line, log);
            line.clear();
        }
    }
    close(fd);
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
    queue.push_back(request);
    return true;
}

void applyControl(Reader &reader, Fault *fault) {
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
    if (reader.joinable()) {
        *error = "the control FIFO is read already";
        return false;
    }
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        *error = "cannot make the control FIFO " + path + ": " + std::strerror(errno);
        return false;
    }
    // Opened for writing as well, so that the FIFO never reads as ended when
    // a writer goes.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        *error = "cannot open the control FIFO " + path +
                 (fd < 0 ? std::string(": ") + std::strerror(errno) : ": not a FIFO");
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    reader = std::thread(readControl, fd, stopPipe[0], log);
    // Whichever way the program ends, the thread is stopped before it goes.
    std::atexit(stopControl);
    return true;
}

void stopControl() {
    if (!reader.joinable())
        return;
    const char byte = 0;
    const ssize_t ignored = write(stopPipe[1], &byte, 1);
    (void)ignored;
    reader.join();
    close(stopPipe[0]);
    close(stopPipe[1]);
    stopPipe[0] = stopPipe[1] = -1;
}

} // namespace sim
