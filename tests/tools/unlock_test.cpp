// SPDX-License-Identifier: Apache-2.0
// A line left exclusive by a program that ended: what the client says of it,
// and `vurovod unlock`, which clears it only when no running program holds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_line.h"
#include "pty.h"
#include "port_diagnosis.h"
#include "port_problems.h"

namespace {

// Drives the port diagnosis and unlockPort against a pseudo-terminal whose exclusive flag was set
// by a child that has already ended. The fixture builds that state and keeps the master side open;
// the tests then ask about the line as an unprivileged user, clear it, or try to clear it while
// another child has it open. Forked children report through a pipe or their exit status and leave
// by _exit, so the test framework's own exit work does not run a second time in them.
const uid_t nobody = 65534;

// Opens the line anew to read the flag, which a set flag permits to root alone. On failure set
// stays 0 and the result is false, but the recorded failure still fails the test.
bool exclusive(const char *path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    int set = 0;
    if (fd < 0 || ioctl(fd, TIOCGEXCL, &set) != 0)
        ADD_FAILURE() << "cannot read the exclusivity of " << path;
    if (fd >= 0)
        close(fd);
    return set != 0;
}

// A line whose far end the test holds, as a bridge would, left exclusive by a
// program that opened it, set TIOCEXCL and ended.
class LeftExclusive : public testing::Test {
  protected:
    void SetUp() override {
#ifndef TIOCGEXCL
        GTEST_SKIP() << "this system cannot tell whether a line is held exclusively";
#endif
        if (geteuid() != 0)
            GTEST_SKIP() << "root alone opens a line left exclusive, and becomes another user";
        const char *what = "";
        ASSERT_TRUE(pty::openPair(&bridge, &what)) << what;
        // With the permission bits open to everyone, the flag is what keeps the other user out.
        ASSERT_EQ(chmod(bridge.path, 0666), 0);
        // The test must not itself count as a running program that has the line open.
        close(bridge.slave);
        bridge.slave = -1;
        const pid_t program = fork();
        if (program == 0) {
            const int fd = open(bridge.path, O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, 0), program);
        ASSERT_EQ(status, 0);
        // Confirms that the flag outlived the child that set it.
        ASSERT_TRUE(exclusive(bridge.path));
    }

    void TearDown() override {
        pty::closePair(&bridge);
    }

    pty::Pair bridge;
};

TEST_F(LeftExclusive, AUserIsToldTheCauseAndTheRemedy) {
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t user = fork();
    if (user == 0) {
        // Groups go first: after setuid the process may no longer change them.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(1);
        const std::string problem = portProblem(bridge.path);
        _exit(write(answer[1], problem.data(), problem.size()) < 0 ? 1 : 0);
    }
    // While this copy of the write end stays open, the loop below would never see the end of the
    // pipe.
    close(answer[1]);
    std::string problem;
    char chunk[256];
    for (ssize_t got; (got = read(answer[0], chunk, sizeof chunk)) > 0;)
        problem.append(chunk, static_cast<size_t>(got));
    close(answer[0]);
    ASSERT_EQ(waitpid(user, nullptr, 0), user);
    const std::string port = bridge.path;
    EXPECT_EQ(problem, portproblems::message("left-exclusive", {{"port", port}}));
}

TEST_F(LeftExclusive, UnlockClearsIt) {
    std::string said;
    EXPECT_EQ(unlockPort(bridge.path, said), exitSuccess);
    EXPECT_EQ(said,
              std::string("cleared the exclusivity a program that ended left on ") + bridge.path);
    EXPECT_FALSE(exclusive(bridge.path));
    // A second call still succeeds but says something else, so clearing can be repeated.
    EXPECT_EQ(unlockPort(bridge.path, said), exitSuccess);
    EXPECT_EQ(said, std::string(bridge.path) + " is not exclusive: nothing to clear");
}

TEST_F(LeftExclusive, UnlockLeavesALineThatARunningProgramHolds) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(bridge.master); // the bridge's side is the test's, not the holder's
        // The holder opens the line without setting TIOCEXCL; the flag is still the one SetUp
        // left.
        const int fd = open(bridge.path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        char byte = fd >= 0 ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0)
            _exit(1);
        _exit(0);
    }
    char opened = 0;
    // Waits until the holder has the line open, so unlockPort cannot run too early.
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 1);

    std::string said;
    EXPECT_EQ(unlockPort(bridge.path, said), exitFailed);
    EXPECT_NE(
        said.find("is held exclusively by a program that runs, pid " + std::to_string(holder)),
        std::string::npos)
        << said;
    EXPECT_TRUE(exclusive(bridge.path));

    const char byte = 0;
    // The holder inherited its own copy of this write end, so closing ours would not end its read;
    // a byte must be sent.
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

} // namespace
