// The vurovod-sim program itself, as hosts and scripts start it.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "vurovod.h"

extern char **environ;

namespace e2e {
namespace {

const std::string readyPrefix = "reader ready on ";

struct Program {
    pid_t pid;
    int out; // its standard output
};

Program launch(std::vector<std::string> args) {
    args.insert(args.begin(), VUROVOD_SIM_PROGRAM);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return Program{-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    return Program{pid, out[0]};
}

// The first line the program prints, without its newline; waits a few seconds at most.
std::string firstLine(const Program &program) {
    std::string line;
    char c = 0;
    for (;;) {
        pollfd entry = {program.out, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0 || read(program.out, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

// The program's exit status, or -1 when it has not ended within a few seconds.
int exitStatus(Program &program) {
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
            close(program.out);
            program.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(program.pid, SIGKILL);
    waitpid(program.pid, nullptr, 0);
    close(program.out);
    program.pid = -1;
    return -1;
}

std::string portOf(const std::string &readyLine) {
    if (readyLine.compare(0, readyPrefix.size(), readyPrefix) != 0)
        return std::string();
    return readyLine.substr(readyPrefix.size());
}

TEST(EmulatorProgram, ServesUntilSigterm) {
    Program program = launch({});
    ASSERT_GT(program.pid, 0);
    const std::string port = portOf(firstLine(program));
    ASSERT_EQ(port.compare(0, 5, "/dev/"), 0) << port;
    unsigned char atr[254];
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    EXPECT_EQ(atrLen, 4u);

    kill(program.pid, SIGTERM);
    EXPECT_EQ(exitStatus(program), 0);
}

TEST(EmulatorProgram, EndsAfterItsExchanges) {
    Program program = launch({"--exchanges", "1", "--atr", "3b00"});
    ASSERT_GT(program.pid, 0);
    const std::string port = portOf(firstLine(program));
    unsigned char atr[254];
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    EXPECT_EQ(std::vector<unsigned char>(atr, atr + atrLen),
              (std::vector<unsigned char>{0x3B, 0x00}));

    EXPECT_EQ(exitStatus(program), 0);
}

TEST(EmulatorProgram, RefusesAnUnknownFault) {
    Program program = launch({"--fault", "static"});
    ASSERT_GT(program.pid, 0);

    EXPECT_EQ(firstLine(program), "");
    EXPECT_EQ(exitStatus(program), 2);
}

} // namespace
} // namespace e2e
