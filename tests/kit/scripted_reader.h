// SPDX-License-Identifier: Apache-2.0
// A reader at the far end of a pseudo-terminal, for tests that drive the real
// library over a real serial line.
#ifndef VUROVOD_TESTS_KIT_SCRIPTED_READER_H
#define VUROVOD_TESTS_KIT_SCRIPTED_READER_H

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace kit {

// The master side of a pseudo-terminal. The library opens the slave as its
// port; a thread here waits for one command frame and answers it. Once
// started, the thread neither allocates nor frees, so a test may count the
// allocations of the calling thread while it runs. Every wait is bounded:
// should the library never send its frame, the reader abandons the exchange
// with EOT so the test fails at once instead of waiting out every attempt.
class ScriptedReader {
  public:
    ScriptedReader();
    ~ScriptedReader();
    ScriptedReader(const ScriptedReader &) = delete;
    ScriptedReader &operator=(const ScriptedReader &) = delete;

    bool ok() const { return master_ >= 0; }
    const char *port() const { return port_; }
    int masterFd() const { return master_; }
    // The test's own descriptor of the line: it keeps the line up while the
    // library has the port closed, and the line's settings can be read
    // through it.
    int heldFd() const { return held_; }

    // The next command frame is answered with these bytes.
    void answer(const std::string &reply);
    // The same, and the reader then takes in the rest of the exchange, up to
    // the closing sequence; atFrame runs once the frame is in, while the
    // library still holds the port.
    void answerWholeExchange(const std::string &reply, const std::function<void()> &atFrame);
    // The next command frame is answered by hanging up: the master is closed.
    void hangUpAfterFrame();
    // Hangs up at once.
    void hangUp();
    // Waits for the thread and returns the command frame it read, STX to ETX
    // (empty when none came within ten seconds).
    std::string finish();
    // After finish: every byte the reader took in.
    std::string wire() const;

  private:
    void start(const std::string &reply);
    void serve();
    bool takeFrame();
    void takeRest();

    static const size_t capacity = 2048;
    int master_ = -1;
    int held_ = -1;
    char port_[128] = {};
    bool hangUp_ = false;
    bool wholeExchange_ = false;
    std::function<void()> atFrame_;
    unsigned char reply_[capacity] = {};
    size_t replyLength_ = 0;
    unsigned char frame_[capacity] = {};
    size_t frameLength_ = 0;
    unsigned char wire_[2 * capacity] = {};
    size_t wireLength_ = 0;
    std::thread thread_;
};

} // namespace kit

#endif
