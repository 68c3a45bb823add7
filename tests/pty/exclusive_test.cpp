// SPDX-License-Identifier: Apache-2.0
// The line's exclusivity (TIOCEXCL): the library holds the line it uses so
// that no other user can open it meanwhile, and leaves alone a line another
// program holds that way, even when it runs as root and could get past it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "pty.h"
#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

namespace {

const uid_t nobody = 65534;

bool exclusive(int fd) {
    int set = 0;
#ifdef TIOCGEXCL
    if (ioctl(fd, TIOCGEXCL, &set) != 0)
        ADD_FAILURE() << "TIOCGEXCL failed";
#else
    (void)fd;
#endif
    return set != 0;
}

// True when the master receives anything within a bounded wait.
bool bytesArrive(int master) {
    pollfd entry = {master, POLLIN, 0};
    return poll(&entry, 1, 200) > 0;
}

// Tries to open port as an ordinary user, in a child that drops root first:
// 0 when the open worked, else its errno.
int openAsNobody(const char *port) {
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls in the child.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(255);
        const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool sameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           cfgetispeed(&a) == cfgetispeed(&b);
}

class Exclusivity : public testing::Test {
  protected:
    void SetUp() override {
#ifndef TIOCGEXCL
        GTEST_SKIP() << "this system cannot tell whether a line is held exclusively";
#endif
        if (geteuid() != 0)
            GTEST_SKIP() << "root alone can open a line another program holds exclusively, "
                            "and become another user";
        ASSERT_TRUE(reader.ok());
    }

    testsupport::TempHome home;
    kit::ScriptedReader reader;
    unsigned char atr[254] = {};
    uint32_t atrLen = 0;
};

// Another program holds the line with TIOCEXCL alone, no lock, as some serial
// libraries do; it has the line at 38400 baud in canonical mode.
TEST_F(Exclusivity, LineAnotherProgramHoldsIsRefusedUntouchedEvenByRoot) {
    const int holder = reader.heldFd();
    termios settings;
    ASSERT_EQ(tcgetattr(holder, &settings), 0);
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    settings.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &settings), 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);

    int result = 1;
    std::thread host([&] { result = vuroVodPowerUp(0, atr, &atrLen, reader.port()); });
    const bool written = bytesArrive(reader.masterFd());
    if (written)
        reader.hangUp(); // a library that went ahead is not left waiting for a reply
    host.join();

    EXPECT_EQ(result, ERR_RECEIVE_TIMEOUT);
    EXPECT_FALSE(written) << "bytes were written to the held line";
    termios after;
    ASSERT_EQ(tcgetattr(holder, &after), 0);
    EXPECT_TRUE(sameSettings(after, settings)) << "the holder's settings were changed";
    EXPECT_TRUE(exclusive(holder)) << "the holder's exclusivity was cleared";
}

// While the library holds the line, a user who may open the device is turned
// away; once the call is over, the same user gets in.
TEST_F(Exclusivity, LibraryHoldsTheLineAgainstOtherUsersForTheCallOnly) {
    ASSERT_EQ(chmod(reader.port(), 0666), 0);
    ASSERT_EQ(openAsNobody(reader.port()), 0) << "the test's user cannot open the line at all";

    int whileHeld = -1;
    reader.answerWholeExchange(testsupport::replyFrame(0x90, 0x00, {0x3B, 0x02, 0x14}),
                               [&] { whileHeld = openAsNobody(reader.port()); });
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, reader.port()), 0);
    EXPECT_FALSE(reader.finish().empty());

    EXPECT_EQ(whileHeld, EBUSY);
    EXPECT_EQ(openAsNobody(reader.port()), 0);
    EXPECT_FALSE(exclusive(reader.heldFd()));
}

// Bytes from master until count have come, or 10 s have passed. While no one
// has the slave side open the master reads as hung up: it is looked at again
// each millisecond until a host opens the line.
std::string readFromMaster(int master, size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd entry = {master, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        char chunk[64];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n > 0)
            got.append(chunk, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}

// A bridge (socat, ser2net) keeps the master side open and nothing else. A
// host killed in the middle of a call cannot give back the exclusivity the
// library set: a stale exclusivity, which root clears, and which an ordinary
// user's open still meets.
TEST(StaleExclusivity, AHostKilledMidCallLocksNoCallerOutWhoMayClearIt) {
#ifndef TIOCGEXCL
    GTEST_SKIP() << "this system cannot tell whether a line is held exclusively";
#endif
    testsupport::TempHome home;
    pty::Pair bridge;
    const char *what = "";
    ASSERT_TRUE(pty::openPair(&bridge, &what)) << what;
    close(bridge.slave);
    bridge.slave = -1;

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t host = fork();
    if (host == 0) {
        // The line is open on the host's side before the bridge reads it.
        const int line = open(bridge.path, O_RDWR | O_NOCTTY);
        const char byte = 1;
        if (line < 0 || write(ready[1], &byte, 1) != 1)
            _exit(1);
        unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
        uint32_t atrLen = 0;
        vuroVodPowerUp(0, atr, &atrLen, bridge.path);
        _exit(0);
    }
    ASSERT_GT(host, 0);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    close(ready[1]);
    // The opening sequence and the power-up frame: the host waits for a reply.
    const size_t sent = 3 + 10;
    EXPECT_EQ(readFromMaster(bridge.master, sent).size(), sent);
    kill(host, SIGKILL);
    ASSERT_EQ(waitpid(host, nullptr, 0), host);

    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t atrLen = 0;
    if (geteuid() != 0) {
        EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, bridge.path), ERR_RECEIVE_TIMEOUT);
        pty::closePair(&bridge);
        GTEST_SKIP() << "only root may clear the stale exclusivity: for this user it stays -2";
    }
    int result = 1;
    std::thread caller([&] { result = vuroVodPowerUp(0, atr, &atrLen, bridge.path); });
    const bool asked = readFromMaster(bridge.master, sent).size() == sent;
    const std::string reply = "\x02"
                              "0590003B0214B8"
                              "\x03";
    if (asked) {
        EXPECT_EQ(write(bridge.master, reply.data(), reply.size()),
                  static_cast<ssize_t>(reply.size()));
    }
    caller.join();
    EXPECT_TRUE(asked) << "nothing was sent on the line left exclusive";
    EXPECT_EQ(result, 0);
    pty::closePair(&bridge);
}

} // namespace
