// SPDX-License-Identifier: Apache-2.0
// Ports the library cannot use: it gives up at once with -2 and sends nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "pty.h"
#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

// Another process that holds the port locked, as a second host would.
class PortHolder {
  public:
    explicit PortHolder(const char *port) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child.
            const int fd = open(port, O_RDWR | O_NOCTTY);
            const char held = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
            char byte = 0;
            if (write(ready[1], &held, 1) == 1 && read(release_[0], &byte, 1) < 0)
                _exit(1);
            _exit(0);
        }
        close(ready[1]);
        char held = 0;
        if (read(ready[0], &held, 1) != 1 || held != 1)
            ADD_FAILURE() << "the holder could not lock " << port;
        close(ready[0]);
    }

    ~PortHolder() { release(); }

    void release() {
        if (pid_ <= 0)
            return;
        const char byte = 0;
        if (write(release_[1], &byte, 1) != 1)
            ADD_FAILURE() << "cannot release the holder";
        int status = 0;
        waitpid(pid_, &status, 0);
        close(release_[0]);
        close(release_[1]);
        pid_ = -1;
    }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// True when the master receives anything within a bounded wait.
bool bytesArrive(int master) {
    pollfd entry = {master, POLLIN, 0};
    return poll(&entry, 1, 200) > 0;
}

std::string inHome(const char *name) {
    return std::string(std::getenv("HOME")) + "/" + name;
}

TEST(Port, ThatDoesNotExistGivesUpWithoutDelivering) {
    unsigned char atr[254];
    std::memset(atr, 0xA5, sizeof atr);
    uint32_t atrLen = 7;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, inHome("no-such-port").c_str()), ERR_RECEIVE_TIMEOUT);

    EXPECT_EQ(atrLen, 7u);
    EXPECT_EQ(atr[0], 0xA5);
}

TEST(Port, HeldByAnotherProcessIsRefusedWithNothingOnTheWire) {
    ReaderLine line(sim::defaultOptions(), Start::Later);
    unsigned char atr[254];
    uint32_t atrLen = 0;
    PortHolder holder(line.port());

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, line.port()), ERR_RECEIVE_TIMEOUT);
    EXPECT_FALSE(bytesArrive(line.master()));

    // Once the other process lets go, the same port works.
    holder.release();
    line.start();
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, line.port()), 0);
}

// Paths that open but are no serial port. A port that is no terminal device is
// given up at once: nothing is written to it and nothing read from it.
struct NotAPortRow {
    const char *name;
    std::string (*make)(); // creates the path, returns it
};

const std::string userFileContent = "port=/dev/ttyUSB0\nbaud=9600\n";

std::string makeRegularFile() {
    const std::string path = inHome("cfg.txt");
    testsupport::writeWholeFile(path, userFileContent);
    return path;
}

std::string makeDirectory() {
    const std::string path = inHome("a-directory");
    mkdir(path.c_str(), 0700);
    return path;
}

std::string makeFifo() {
    const std::string path = inHome("a-fifo");
    mkfifo(path.c_str(), 0600);
    return path;
}

const NotAPortRow notAPortRows[] = {
    {"RegularFile", makeRegularFile},
    {"DevNull", [] { return std::string("/dev/null"); }},
    {"DevZero", [] { return std::string("/dev/zero"); }},
    {"Directory", makeDirectory},
    {"Fifo", makeFifo},
};

class NotAPort : public testing::TestWithParam<NotAPortRow> {};

TEST_P(NotAPort, IsNeitherWrittenNorReadAndGivesUp) {
    const std::string path = GetParam().make();
    // A FIFO keeps what is written to it while someone holds it open.
    struct stat file;
    const bool fifo = stat(path.c_str(), &file) == 0 && S_ISFIFO(file.st_mode);
    const int watcher = fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    unsigned char atr[254];
    std::memset(atr, 0xA5, sizeof atr);
    uint32_t atrLen = 7;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, path.c_str()), ERR_RECEIVE_TIMEOUT);

    EXPECT_EQ(atrLen, 7u);
    EXPECT_EQ(atr[0], 0xA5);
    if (std::string(GetParam().name) == "RegularFile") {
        EXPECT_EQ(testsupport::readWholeFile(path), userFileContent);
    }
    if (fifo) {
        char byte = 0;
        EXPECT_LE(read(watcher, &byte, 1), 0) << "bytes were written to the FIFO";
        close(watcher);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, NotAPort, testing::ValuesIn(notAPortRows), testsupport::RowName());

// Nothing came on the master side of a terminal within a moment.
bool nothingArrived(int master) {
    pollfd entry = {master, POLLIN, 0};
    return poll(&entry, 1, 200) == 0;
}

bool sameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

// The host's own terminal, by its name or as /dev/tty, is no reader's port:
// the library would write its frame onto it and take what is typed for the
// reply. It is left alone, settings and all.
struct OwnTerminalRow {
    const char *name;
    bool byDevTty;
};

class OwnTerminal : public testing::TestWithParam<OwnTerminalRow> {};

TEST_P(OwnTerminal, IsLeftAlone) {
    pty::Pair pair;
    const char *what = "";
    ASSERT_TRUE(pty::openPair(&pair, &what)) << what;
    termios before;
    ASSERT_EQ(tcgetattr(pair.slave, &before), 0);
    const pid_t host = fork();
    if (host == 0) {
        // A host in a session of its own whose terminal is the pair's slave.
        if (setsid() < 0 || ioctl(pair.slave, TIOCSCTTY, 0) != 0)
            _exit(2);
        unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
        uint32_t atrLen = 7;
        const char *port = GetParam().byDevTty ? "/dev/tty" : pair.path;
        const int result = vuroVodPowerUp(0, atr, &atrLen, port);
        _exit(result == ERR_RECEIVE_TIMEOUT && atrLen == 7 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(nothingArrived(pair.master));
    termios after;
    ASSERT_EQ(tcgetattr(pair.slave, &after), 0);
    EXPECT_TRUE(sameSettings(before, after));
    pty::closePair(&pair);
}

INSTANTIATE_TEST_SUITE_P(Terminals, OwnTerminal,
                         testing::Values(OwnTerminalRow{"ByItsName", false},
                                         OwnTerminalRow{"AsDevTty", true}),
                         testsupport::RowName());

// Another program that holds the line has stopped its output (tcflow): the
// frame never goes out, and the call ends instead of waiting for good.
TEST(Port, WhoseOutputIsStoppedEndsTheCall) {
    ReaderLine line;
    const int holder = open(line.port(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(tcflow(holder, TCOOFF), 0);
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t atrLen = 7;
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, line.port()), ERR_RECEIVE_TIMEOUT);
    EXPECT_EQ(atrLen, 7u);

    ASSERT_EQ(tcflow(holder, TCOON), 0);
    close(holder);
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, line.port()), 0) << "the port works again";
}

} // namespace
} // namespace e2e
