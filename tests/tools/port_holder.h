// SPDX-License-Identifier: Apache-2.0
// Another program that has a port open, as cat or a terminal program would,
// and, when it locks, one that claims it as the library does.
#ifndef VUROVOD_TESTS_TOOLS_PORT_HOLDER_H
#define VUROVOD_TESTS_TOOLS_PORT_HOLDER_H

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// A child process that holds path open (and, with lock, its lock) until the
// object goes; the object waits for its end, so a pseudo-terminal the test
// closes afterwards is no longer in anyone's hands. The child keeps nothing
// else of the test open, the master side of a pseudo-terminal least of all.
class PortHolder {
  public:
    PortHolder(const std::string &path, bool lock) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0)
            return;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0)
            hold(path.c_str(), lock, ready[1], release[0]);
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char answer = '0';
        ready_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
        close(ready[0]);
    }
    ~PortHolder() {
        if (release_ >= 0)
            close(release_); // the child reads the end of the pipe and leaves
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    bool ready() const { return ready_; }

    // "pid 123 (client_tests)", as the client names a process.
    std::string name() const {
        std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
        std::string command;
        std::getline(comm, command);
        return "pid " + std::to_string(pid_) + " (" + command + ")";
    }

  private:
    // In the child: only calls that are safe after fork.
    [[noreturn]] static void hold(const char *path, bool lock, int ready, int release) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ready && fd != release)
                close(fd);
        }
        const int port = open(path, O_RDWR | O_NOCTTY);
        const bool held = port >= 0 && (!lock || flock(port, LOCK_EX | LOCK_NB) == 0);
        const char answer = held ? '1' : '0';
        if (write(ready, &answer, 1) == 1) {
            char byte;
            while (read(release, &byte, 1) > 0) {
            }
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

#endif
