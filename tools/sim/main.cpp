// SPDX-License-Identifier: Apache-2.0
// vurovod-sim: the card reader, emulated on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/signalfd.h>
#include <string>
#include <unistd.h>

#include "control.h"
#include "host_watch.h"
#include "options.h"
#include "reader_pty.h"
#include "session.h"
#include "stable_link.h"

namespace {

// SIGINT and SIGTERM are taken as a readable descriptor rather than by a
// handler: blocked before any thread starts, they stay pending until the
// reader looks, and no runtime that defers handlers can lose one.
int stopSignals = -1;

bool catchStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0)
        return false;
    stopSignals = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    return stopSignals >= 0;
}

// Where hosts find the reader now: its link follows it, its line is watched
// for hosts that go, and the "reader ready on PATH" line says where it is.
bool announce(const sim::Options &options, const pty::Pair &pair, std::string *error) {
    if (!options.link.empty() && !sim::pointLink(options.link, pair.path, error))
        return false;
    // Without the watch the reader still serves; only a killed host's hold
    // on the line would stay.
    std::string problem;
    if (!sim::startHostWatch(pair, &problem))
        std::fprintf(stderr,
                     "vurovod-sim: %s; a host killed in an exchange may leave the line "
                     "held\n",
                     problem.c_str());
    std::printf("reader ready on %s\n", pair.path);
    std::fflush(stdout);
    return true;
}

// The reader leaves: its line, its link and the control FIFO go.
int leave(const sim::Options &options, pty::Pair *pair, int status, const std::string &error) {
    sim::stopHostWatch();
    if (!options.link.empty())
        sim::removeLink(options.link, pair->path);
    pty::closePair(pair);
    sim::stopControl();
    if (!error.empty())
        std::fprintf(stderr, "vurovod-sim: %s\n", error.c_str());
    return status;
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
    // A recording that cannot be replayed is said before any line is made.
    sim::Replay replay;
    if (!options.replay.empty() && !sim::loadReplay(options.replay, &replay, &error)) {
        std::fprintf(stderr, "vurovod-sim: %s\n", error.c_str());
        return 1;
    }
    pty::Pair pair;
    if (!sim::openReaderPty(&pair, &error)) {
        std::fprintf(stderr, "vurovod-sim: %s\n", error.c_str());
        return 1;
    }
    if (!options.control.empty() &&
        !sim::startControl(options.control, options.log ? stderr : nullptr, &error))
        return leave(options, &pair, 1, error);
    if (!announce(options, pair, &error))
        return leave(options, &pair, 1, error);

    sim::Reader reader = sim::makeReader(options.slots, options.empty, options.atr, options.pin);
    reader.model = options.card;
    sim::Session session =
        sim::makeSession(reader, options.fault, options.baud, options.log ? stderr : nullptr);
    if (!options.replay.empty())
        session.replay = &replay;
    sim::Served end = sim::runReader(pair.master, session, stopSignals, options.exchanges);
    // A reader that hung up comes back, like an adapter plugged in again,
    // and says where.
    while (end == sim::Served::HungUp && !options.exitOnHangup &&
           (options.exchanges == 0 || session.answered < options.exchanges)) {
        sim::stopHostWatch();
        pair.master = -1;
        const std::string path = pair.path;
        pty::closePair(&pair);
        if (!sim::reopenReaderPty(&pair, path, stopSignals, &error)) {
            // An empty error: stopped while waiting for the old path.
            return leave(options, &pair, error.empty() ? 0 : 1, error);
        }
        if (!announce(options, pair, &error))
            return leave(options, &pair, 1, error);
        sim::startLineAfresh(session);
        end = sim::runReader(pair.master, session, stopSignals, options.exchanges);
    }
    if (end == sim::Served::HungUp)
        pair.master = -1;
    if (end == sim::Served::LineClosed)
        return leave(options, &pair, 1, "the line was lost");
    return leave(options, &pair, 0, std::string());
}
