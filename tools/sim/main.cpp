// SPDX-License-Identifier: Apache-2.0
// vurovod-sim: the card reader, emulated on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "control.h"
#include "session.h"
#include "options.h"

namespace {

int stopPipe[2] = {-1, -1};

void requestStop(int) {
    const char byte = 0;
    const ssize_t ignored = write(stopPipe[1], &byte, 1);
    (void)ignored;
}

bool catchStopSignals() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv) {
    sim::Options options;
    std::string error;
    switch (sim::parseOptions(argc, argv, &options, &error)) {
    case sim::Parsed::Help:
        std::fputs(sim::usageText, stdout);
        return 0;
    case sim::Parsed::Version:
        std::printf("vurovod-sim %s\n", VUROVOD_VERSION);
        return 0;
    case sim::Parsed::Error:
        std::fprintf(stderr, "vurovod-sim: %s (see --help)\n", error.c_str());
        return 2;
    case sim::Parsed::Run:
        break;
    }
    if (!catchStopSignals()) {
        std::perror("vurovod-sim: signals");
        return 1;
    }
    sim::Pty pty;
    if (!sim::openReaderPty(&pty, &error)) {
        std::fprintf(stderr, "vurovod-sim: %s\n", error.c_str());
        return 1;
    }
    if (!options.control.empty() &&
        !sim::startControl(options.control, options.log ? stderr : nullptr, &error)) {
        std::fprintf(stderr, "vurovod-sim: %s\n", error.c_str());
        sim::closeReaderPty(&pty);
        return 1;
    }
    std::printf("reader ready on %s\n", pty.path.c_str());
    std::fflush(stdout);

    const sim::Reader reader =
        sim::makeReader(options.slots, options.empty, options.atr, options.pin);
    sim::Session session =
        sim::makeSession(reader, options.fault, options.baud, options.log ? stderr : nullptr);
    sim::Served end = sim::runReader(pty.master, session, stopPipe[0], options.exchanges);
    // A reader that hung up comes back, like an adapter plugged in again,
    // and says where.
    while (end == sim::Served::HungUp && !options.exitOnHangup &&
           (options.exchanges == 0 || session.answered < options.exchanges)) {
        pty.master = -1;
        const std::string path = pty.path;
        sim::closeReaderPty(&pty);
        if (!sim::reopenReaderPty(&pty, path, stopPipe[0], &error)) {
            if (error.empty())
                return 0; // stopped while waiting for the old path
            std::fprintf(stderr, "vurovod-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("reader ready on %s\n", pty.path.c_str());
        std::fflush(stdout);
        sim::startLineAfresh(session);
        end = sim::runReader(pty.master, session, stopPipe[0], options.exchanges);
    }
    if (end == sim::Served::HungUp)
        pty.master = -1;
    sim::closeReaderPty(&pty);
    sim::stopControl();
    if (end == sim::Served::LineClosed) {
        std::fprintf(stderr, "vurovod-sim: the line was lost\n");
        return 1;
    }
    return 0;
}
