// A reader at the far end of a pseudo-terminal, for tests that drive the real
// library over a real serial line.
#ifndef VUROVOD_TESTS_HARDENING_PTY_READER_H
#define VUROVOD_TESTS_HARDENING_PTY_READER_H

#include <cstddef>
#include <string>
#include <thread>

// The master side of a pseudo-terminal. The library opens the slave as its
// port; a thread here waits for one command frame and answers it. Once
// started, the thread neither allocates nor frees, so a test may count the
// allocations of the calling thread while it runs.
class PtyReader {
  public:
    PtyReader();
    ~PtyReader();
    PtyReader(const PtyReader &) = delete;
    PtyReader &operator=(const PtyReader &) = delete;

    bool ok() const { return master_ >= 0; }
    const char *port() const { return port_; }
    int masterFd() const { return master_; }

    // The next command frame is answered with these bytes.
    void answer(const std::string &reply);
    // The next command frame is answered by hanging up: the master is closed.
    void hangUpAfterFrame();
    // Waits for the thread and returns the command frame it read, STX to ETX
    // (empty when none came within ten seconds).
    std::string finish();

  private:
    void serve();

    static const size_t capacity = 2048;
    int master_ = -1;
    int held_ = -1; // keeps the line up while the library has the port closed
    char port_[128] = {};
    bool hangUp_ = false;
    unsigned char reply_[capacity] = {};
    size_t replyLength_ = 0;
    unsigned char frame_[capacity] = {};
    size_t frameLength_ = 0;
    std::thread thread_;
};

#endif
