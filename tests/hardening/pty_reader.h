// A reader at the far end of a pseudo-terminal, for tests that drive the real
// library over a real serial line, and a scratch home directory for its trace.
#ifndef VUROVOD_TESTS_HARDENING_PTY_READER_H
#define VUROVOD_TESTS_HARDENING_PTY_READER_H

#include <cstddef>
#include <string>
#include <thread>

// HOME points at a fresh directory while one of these lives, so the trace of
// every exchange lands there and never in the real home directory.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;
    bool ok() const { return !dir_.empty(); }
    std::string trace() const; // contents of the trace file, empty if none

  private:
    std::string dir_;
    std::string oldHome_;
    bool hadHome_ = false;
};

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

// A reply frame: STX, the hex text of the block LEN SW1 SW2 data CHK, ETX.
std::string replyFrame(unsigned char sw1, unsigned char sw2, const std::string &data = "");

#endif
