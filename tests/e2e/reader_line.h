// SPDX-License-Identifier: Apache-2.0
// The emulated reader on a pseudo-terminal, served from a thread of the test,
// and small helpers for calling the library against it.
#ifndef VUROVOD_TESTS_E2E_READER_LINE_H
#define VUROVOD_TESTS_E2E_READER_LINE_H

#include <string>
#include <thread>

#include "card.h"
#include "options.h"
#include "reader_pty.h"
#include "session.h"

namespace e2e {

enum class Start { Now, Later };

class ReaderLine {
  public:
    explicit ReaderLine(const sim::Options &options = sim::defaultOptions(),
                        Start start = Start::Now, FILE *log = nullptr);
    ~ReaderLine();
    ReaderLine(const ReaderLine &) = delete;
    ReaderLine &operator=(const ReaderLine &) = delete;

    void start();
    // Stops serving; says how serving ended.
    sim::Served stop();

    const char *port() const { return pty_.path; }
    int master() const { return pty_.master; }
    // The reader's cards; touch them only before start() or after stop().
    sim::Reader &reader() { return session_.reader; }

  private:
    pty::Pair pty_;
    sim::Session session_;
    int stopPipe_[2];
    std::thread thread_;
    sim::Served served_;
};

// Options with one setting changed.
sim::Options withFault(const char *fault);
sim::Options withEmptySlot(size_t slot);

// What zelkGetErrorInfo gives for a status-word code: the status message.
std::string statusMessage();

// One card command with no command data, as a host would send it.
struct Response {
    int result;
    sim::Bytes data;
    unsigned char sw1;
    unsigned char sw2;
};
Response sendApdu(const char *port, unsigned char ins, unsigned char p1, unsigned char p2,
                  const sim::Bytes &data, unsigned char le, int slot = 0);

} // namespace e2e

#endif
