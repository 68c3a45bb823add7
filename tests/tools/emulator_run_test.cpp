// SPDX-License-Identifier: Apache-2.0
// The emulator as a user runs it: what it does after a hang-up, that a stop
// cuts even a reply short, the link that names it, and the line a killed host
// leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/serial/holders.h"
#include "process.h"
#include "pty.h"
#include "support.h"

namespace {

kit::Finished powerUp(const std::string &port, const kit::TempDir &home,
                      std::vector<std::string> options = {}) {
    options.insert(options.end(), {"-p", port, "power-up"});
    return kit::run(VUROVOD_CLIENT, options, home.path());
}

const char hungUp[] = "result -2  [-2]接收数据超时  receiving data timed out\n";

TEST(EmulatorHangup, ComesBackAndServesTheNextExchange) {
    kit::TempDir home;
    kit::Emulator reader(VUROVOD_SIM, {"--fault", "hangup=5"}, home.path());
    const std::string first = reader.port();
    ASSERT_FALSE(first.empty());

    EXPECT_EQ(powerUp(first, home).out, hungUp);
    const std::string again = reader.nextPort(30000);
    ASSERT_FALSE(again.empty()) << "the reader did not come back";
    // The reader is there again: the port is usable and the exchange served
    // (and hung up, since the fault stays).
    const kit::Finished second = powerUp(again, home);
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_EQ(second.out, hungUp);
    EXPECT_EQ(reader.wait(0), -1) << "the reader ended";
}

// A hung-up exchange ends the reader when it is told to end on one, and
// when that exchange was its last (it counts towards --exchanges).
struct EndingCase {
    const char *name;
    std::vector<std::string> options;
};

std::ostream &operator<<(std::ostream &out, const EndingCase &c) {
    return out << c.name;
}

class EmulatorEndsAfterAHangUp : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EmulatorEndsAfterAHangUp, Promptly) {
    kit::TempDir home;
    std::vector<std::string> options = {"--fault", "hangup=5"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    kit::Emulator reader(VUROVOD_SIM, options, home.path());
    const std::string port = reader.port();
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(powerUp(port, home).out, hungUp);
    EXPECT_EQ(reader.wait(30000), 0);
}

INSTANTIATE_TEST_SUITE_P(EmulatorHangup, EmulatorEndsAfterAHangUp,
                         ::testing::Values(EndingCase{"WhenToldTo", {"--exit-on-hangup"}},
                                           EndingCase{"WhenItWasTheLastExchange",
                                                      {"--exchanges", "1"}}),
                         testsupport::RowName());

// A paced exchange at 200 baud with a long answer to power-up: the reply
// alone takes over 3 s. The reader is stopped early in it, and must stop there
// instead of finishing the reply first: the host sees the line go, not the
// answer.
TEST(EmulatorStop, EndsOnSigtermInTheMidstOfAReply) {
    kit::TempDir home;
    kit::Emulator reader(VUROVOD_SIM, {"--baud", "200", "--atr", "3B" + std::string(62, '5')},
                         home.path());
    const std::string port = reader.port();
    ASSERT_FALSE(port.empty());
    // The client's waiting notice, due 900 ms into the call, marks the moment
    // when the reply is on its way.
    kit::OnTerminal client(VUROVOD_CLIENT, {"-p", port, "power-up"}, home.path(),
                           {"VUROVOD_NOTICE_MS=900"});
    ASSERT_NE(client.errorsUntil("still waiting", 30000).find("still waiting"), std::string::npos);

    reader.signal(SIGTERM);

    EXPECT_EQ(reader.wait(30000), 0);
    const kit::Finished finished = client.finish(30000);
    EXPECT_EQ(finished.exitCode, 1) << finished.out << finished.err;
    EXPECT_EQ(finished.out, hungUp);
}

std::string linkTarget(const std::string &path) {
    char target[256];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(EmulatorLink, FollowsTheReaderToAnotherPtyAndGoesAtTheEnd) {
    kit::TempDir home;
    const std::string link = home.path() + "/reader";
    kit::Emulator reader(VUROVOD_SIM, {"--fault", "hangup=5", "--link", link}, home.path());
    const std::string first = reader.port();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(linkTarget(link), first);
    // Held open here, the old pseudo-terminal cannot come back: the reader
    // comes back on another one.
    const int held = open(first.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);

    // (the client would refuse a port that the test holds open as well)
    EXPECT_EQ(powerUp(link, home, {"--force"}).out, hungUp);
    const std::string again = reader.nextPort(10000);
    ASSERT_FALSE(again.empty()) << "the reader did not come back";
    EXPECT_NE(again, first);
    EXPECT_EQ(linkTarget(link), again);
    EXPECT_EQ(powerUp(link, home).out, hungUp) << "the link does not lead to the reader";

    reader.signal(SIGTERM);
    EXPECT_EQ(reader.wait(5000), 0);
    close(held);
    EXPECT_FALSE(exists(link));
}

// A link that an earlier run left behind when it was killed is the reader's
// own and taken over.
TEST(EmulatorLink, TakesOverTheLinkOfAKilledRun) {
    kit::TempDir home;
    const std::string link = home.path() + "/reader";
    ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);
    kit::Emulator reader(VUROVOD_SIM, {"--link", link}, home.path());
    EXPECT_EQ(linkTarget(link), reader.port());
}

// Whatever else is at the path stays as it was, and the reader does not start.
struct Occupant {
    const char *name;
    void (*make)(const std::string &path, const kit::TempDir &home);
};

class EmulatorLinkRefuses : public ::testing::TestWithParam<Occupant> {};

TEST_P(EmulatorLinkRefuses, AnythingElseAtThePath) {
    kit::TempDir home;
    const std::string link = home.path() + "/reader";
    GetParam().make(link, home);
    if (IsSkipped() || HasFatalFailure())
        return;
    struct stat before;
    ASSERT_EQ(lstat(link.c_str(), &before), 0);
    const std::string target = linkTarget(link);

    const kit::Finished result = kit::run(VUROVOD_SIM, {"--link", link}, home.path(), 10000);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(link), std::string::npos) << result.err;
    struct stat after;
    ASSERT_EQ(lstat(link.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(linkTarget(link), target);
}

INSTANTIATE_TEST_SUITE_P(
    EmulatorLink, EmulatorLinkRefuses,
    ::testing::Values(
        Occupant{"AFile",
                 [](const std::string &path, const kit::TempDir &) {
                     ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
                 }},
        Occupant{"ADirectory",
                 [](const std::string &path, const kit::TempDir &) {
                     ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
                 }},
        Occupant{"ALinkToAFile",
                 [](const std::string &path, const kit::TempDir &home) {
                     ASSERT_EQ(symlink(home.write("notes", "mine").c_str(), path.c_str()), 0);
                 }},
        Occupant{"AnotherUsersLinkToAPty",
                 [](const std::string &path, const kit::TempDir &) {
                     ASSERT_EQ(symlink("/dev/pts/999999", path.c_str()), 0);
                     const testsupport::OtherUser other = testsupport::anotherUser();
                     if (lchown(path.c_str(), other.uid, other.gid) != 0)
                         GTEST_SKIP() << "giving the link to another user needs root";
                 }}),
    testsupport::RowName());

// Opens port as the user nobody, as a host that is not root; waits at most
// timeoutMs for the line to be free. 0 once opened, EBUSY while it was held
// all that time, another errno when it cannot be opened at all.
int openAsNobody(const std::string &port, int timeoutMs) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(EPERM);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0)
                _exit(0);
            if (errno != EBUSY || std::chrono::steady_clock::now() > deadline)
                _exit(errno);
            // The reader frees the line on its own time, soon after the
            // host went.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A host holds the line for itself while it has it; killed in the midst of
// an exchange it never gives it back, and without the reader every later
// host that is not root would find it held by nobody.
TEST(EmulatorAfterAKilledHost, TheLineIsOpenToTheNextHost) {
    if (geteuid() != 0)
        GTEST_SKIP() << "opening the line as another user needs root";
    kit::TempDir home;
    kit::Emulator reader(VUROVOD_SIM, {"--baud", "200"}, home.path());
    const std::string port = reader.port();
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(chmod(port.c_str(), 0666), 0);
    {
        kit::OnTerminal client(VUROVOD_CLIENT, {"-p", port, "power-up"}, home.path(),
                               {"VUROVOD_NOTICE_MS=900"});
        ASSERT_NE(client.errorsUntil("still waiting", 10000).find("still waiting"),
                  std::string::npos);
        client.signal(SIGKILL);
        EXPECT_EQ(client.finish(10000).exitCode, -1);
    }
    EXPECT_EQ(openAsNobody(port, 10000), 0) << "held by another program";
    EXPECT_EQ(reader.wait(0), -1) << "the reader ended";
}

// What the reader asks before it frees the line: is anyone else still on it.
TEST(OpenElsewhere, SeesAnotherProcessOnTheTerminalUntilItGoes) {
    pty::Pair pair;
    const char *what = "";
    ASSERT_TRUE(pty::openPair(&pair, &what)) << what;
    EXPECT_FALSE(openElsewhere(pair.slave));
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(pair.path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        char byte = fd >= 0 ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1)
            _exit(1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 1);
    EXPECT_TRUE(openElsewhere(pair.slave));
    const char byte = 0;
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(openElsewhere(pair.slave));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    pty::closePair(&pair);
}

TEST(EmulatorVersion, NamesTheProgramAndItsVersion) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_SIM, {"--version"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("vurovod-sim ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
}

} // namespace
