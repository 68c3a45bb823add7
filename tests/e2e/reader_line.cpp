// SPDX-License-Identifier: Apache-2.0
#include "reader_line.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "vurovod.h"

namespace e2e {

// Serves an emulated reader on a pseudo-terminal from a thread, and wraps library calls for the
// tests. The constructor prepares the session, the terminal pair and a stop pipe; start() hands
// them to sim::runReader, and stop() writes to the pipe and joins. The thread changes served_ and
// pty_.master without a lock, so stop() reads the result only after the join.
ReaderLine::ReaderLine(const sim::Options &options, Start start, FILE *log)
    : session_(
          sim::makeSession(sim::makeReader(options.slots, options.empty, options.atr, options.pin),
                           options.fault, options.baud, log)),
      stopPipe_{-1, -1}, served_(sim::Served::Stopped) {
    session_.reader.model = options.card;
    std::string error;
    if (!sim::openReaderPty(&pty_, &error))
        ADD_FAILURE() << error;
    if (pipe2(stopPipe_, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe2 failed";
    if (start == Start::Now)
        this->start();
}

ReaderLine::~ReaderLine() {
    // The thread must be joined before the descriptors it uses are closed.
    stop();
    pty::closePair(&pty_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

void ReaderLine::start() {
    // Assigning over a thread that is still joinable terminates the program, so start() must not
    // be called twice without stop() between.
    thread_ = std::thread([this] {
        served_ = sim::runReader(pty_.master, session_, stopPipe_[0], 0);
        // The old descriptor number is dropped, so the destructor does not hand it to closePair.
        if (served_ == sim::Served::HungUp)
            pty_.master = -1;
    });
}

sim::Served ReaderLine::stop() {
    // A second stop(), such as the destructor's, skips this and returns the same result.
    if (thread_.joinable()) {
        const char byte = 0;
        if (write(stopPipe_[1], &byte, 1) != 1)
            ADD_FAILURE() << "cannot stop the reader";
        thread_.join();
    }
    return served_;
}

sim::Options withFault(const char *fault) {
    sim::Options options = sim::defaultOptions();
    if (!sim::parseFault(fault, &options.fault))
        ADD_FAILURE() << "no fault " << fault;
    return options;
}

sim::Options withEmptySlot(size_t slot) {
    sim::Options options = sim::defaultOptions();
    options.empty.push_back(slot);
    return options;
}

std::string statusMessage() {
    char text[64] = {};
    zelkGetErrorInfo(231, text);
    return text;
}

Response sendApdu(const char *port, unsigned char ins, unsigned char p1, unsigned char p2,
                  const sim::Bytes &data, unsigned char le, int slot) {
    // Zeroed, so a call that writes nothing yields empty data and zero status bytes.
    unsigned char resp[253] = {};
    unsigned char respLen = 0;
    unsigned char status[20] = {};
    const int result = vuroVodCommunication(slot, 0x00, ins, p1, p2, static_cast<int>(data.size()),
                                            data.data(), le, resp, &respLen, status, port);
    return Response{result, sim::Bytes(resp, resp + respLen), status[0], status[1]};
}

} // namespace e2e
