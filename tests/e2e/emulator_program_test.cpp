// SPDX-License-Identifier: Apache-2.0
// The vurovod-sim program itself, as hosts and scripts start it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <cstdlib>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "pty.h"
#include "vurovod.h"

namespace e2e {
namespace {

std::string home() {
    const char *dir = std::getenv("HOME");
    return dir != nullptr ? dir : "";
}

TEST(EmulatorProgram, ServesUntilSigterm) {
    kit::Emulator program(VUROVOD_SIM_PROGRAM, {}, home(), 30000);
    const std::string port = program.port();
    ASSERT_EQ(port.compare(0, 5, "/dev/"), 0) << port;
    unsigned char atr[254];
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    EXPECT_EQ(atrLen, 4u);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30000), 0);
}

#ifdef TIOCGEXCL
// Whether the line is exclusive, as the next host finds it: a host that is
// not root cannot open an exclusive line at all.
bool foundExclusive(const std::string &port) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    int set = 1;
    const bool exclusive = ioctl(fd, TIOCGEXCL, &set) != 0 || set != 0;
    close(fd);
    return exclusive;
}
#endif

// A host killed in the middle of a call leaves the line locked and exclusive
// until it is gone; its lock goes with it, and the emulator gives the line to
// the next host.
TEST(EmulatorProgram, FreesTheLineOfAHostKilledInItsCall) {
#ifndef TIOCGEXCL
    GTEST_SKIP() << "this system cannot tell whether a line is held exclusively";
#else
    kit::Emulator program(VUROVOD_SIM_PROGRAM, {}, home(), 30000);
    const std::string port = program.port();
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool held = fd >= 0 && flock(fd, LOCK_EX) == 0 && ioctl(fd, TIOCEXCL) == 0;
        _exit(held ? 0 : 1); // without clearing the line's exclusivity
    }
    int status = -1;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    ASSERT_EQ(status, 0) << "the host could not take the line";
    // The emulator sees the close in a thread of its own: it is given all the
    // time a busy machine may take.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (foundExclusive(port) && std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 10);
    EXPECT_FALSE(foundExclusive(port));
    unsigned char atr[254];
    uint32_t atrLen = 0;
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
#endif
}

TEST(EmulatorProgram, EndsAfterItsExchanges) {
    kit::Emulator program(VUROVOD_SIM_PROGRAM, {"--exchanges", "1", "--atr", "3b00"}, home(),
                          30000);
    const std::string port = program.port();
    unsigned char atr[254];
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    EXPECT_EQ(std::vector<unsigned char>(atr, atr + atrLen),
              (std::vector<unsigned char>{0x3B, 0x00}));

    EXPECT_EQ(program.wait(30000), 0);
}

// The number of /dev/pts/N; -1 for another path.
long ptyNumber(const std::string &path) {
    const std::string prefix = "/dev/pts/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return -1;
    return std::strtol(path.c_str() + prefix.size(), nullptr, 10);
}

// An emulator that has ended leaves a path behind that a host may still call.
// With its ports held, that path names nothing until the test lets go of the
// emulator: the call gives up at once, and the system hands the number to no
// other pseudo-terminal, such as another test's in a suite run alongside.
TEST(EmulatorProgram, PortOfAnEndedEmulatorReachesNoOtherLine) {
    kit::Emulator program(VUROVOD_SIM_PROGRAM, {"--exchanges", "1"}, home(), 30000);
    program.holdPorts();
    const std::string port = program.port();
    const long number = ptyNumber(port);
    ASSERT_GE(number, 0) << port;
    unsigned char atr[254];
    uint32_t atrLen = 0;
    ASSERT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    ASSERT_EQ(program.wait(30000), 0);

    struct stat file;
    EXPECT_NE(stat(port.c_str(), &file), 0) << port << " is there again";
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), ERR_RECEIVE_TIMEOUT);
    // New pseudo-terminals get the lowest free number: taking them until one
    // is past the old number shows whether that one was free.
    std::vector<pty::Pair> taken;
    for (;;) {
        pty::Pair pair;
        const char *what = "";
        ASSERT_TRUE(pty::openPair(&pair, &what)) << what;
        taken.push_back(pair);
        EXPECT_NE(pair.path, port);
        if (ptyNumber(pair.path) >= number)
            break;
    }
    for (pty::Pair &pair : taken)
        pty::closePair(&pair);
}

// A test that dies, as in a crash, takes its emulator with it: the line the
// emulator served hangs up.
TEST(EmulatorProgram, EndsWithTheTestThatStartedIt) {
    int portPipe[2];
    int diePipe[2];
    ASSERT_EQ(pipe2(portPipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(diePipe, O_CLOEXEC), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(portPipe[0]);
        close(diePipe[1]);
        const kit::Emulator program(VUROVOD_SIM_PROGRAM, {}, home(), 30000);
        const std::string port = program.port() + "\n";
        char byte = 0;
        if (write(portPipe[1], port.data(), port.size()) != static_cast<ssize_t>(port.size()) ||
            read(diePipe[0], &byte, 1) < 0)
            _exit(1);
        _exit(0); // no destructor runs
    }
    close(portPipe[1]);
    close(diePipe[0]);
    std::string port;
    char byte = 0;
    while (read(portPipe[0], &byte, 1) == 1 && byte != '\n')
        port += byte;
    close(portPipe[0]);
    const int line = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0) << port;

    close(diePipe[1]);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    pollfd entry = {line, POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 30000), 1) << "the emulator outlived its test";
    EXPECT_NE(entry.revents & POLLHUP, 0);
    close(line);
}

TEST(EmulatorProgram, RefusesAnUnknownFault) {
    kit::Background program(VUROVOD_SIM_PROGRAM, {"--fault", "static"}, home());

    EXPECT_EQ(program.readLine(30000), "");
    EXPECT_EQ(program.wait(30000), 2);
}

} // namespace
} // namespace e2e
