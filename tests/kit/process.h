// SPDX-License-Identifier: Apache-2.0
// Running the programs of the tree as child processes, the way a user runs
// them: the client, and the emulator a host talks to.
#ifndef VUROVOD_TESTS_KIT_PROCESS_H
#define VUROVOD_TESTS_KIT_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "temp_dir.h"

namespace kit {

struct Finished {
    int exitCode; // -1 when the program did not end in time or died of a signal
    std::string out;
    std::string err;
};

// Runs program with args and HOME set to home; waits at most timeoutMs.
Finished run(const std::string &program, const std::vector<std::string> &args,
             const std::string &home, int timeoutMs = 20000);

// The same with input on its standard input and more environment entries
// ("NAME=value").
Finished run(const std::string &program, const std::vector<std::string> &args,
             const std::string &home, const std::string &input,
             const std::vector<std::string> &environment);

// A program whose standard error is a terminal, as when a user runs it, and
// whose standard output is a pipe; more environment entries as for run.
class OnTerminal {
  public:
    OnTerminal(const std::string &program, const std::vector<std::string> &args,
               const std::string &home, const std::vector<std::string> &environment);
    ~OnTerminal();
    OnTerminal(const OnTerminal &) = delete;
    OnTerminal &operator=(const OnTerminal &) = delete;

    // What it wrote to the terminal so far, once that holds text or after
    // timeoutMs.
    const std::string &errorsUntil(const std::string &text, int timeoutMs);
    void signal(int number);
    // Waits at most timeoutMs for the end; the exit code is -1 on a time-out.
    Finished finish(int timeoutMs);

  private:
    pid_t pid_;
    int out_;
    int terminal_;
    std::string err_;
};

// A program left running in the background, its standard output read line
// by line; ended with SIGTERM when the object goes.
class Background {
  public:
    Background(const std::string &program, const std::vector<std::string> &args,
               const std::string &home);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // The next line of output without its newline, or "" after timeoutMs.
    std::string readLine(int timeoutMs);
    void signal(int number);
    // Waits at most timeoutMs for the end: the exit code, or -1 (still
    // running, or killed by a signal).
    int wait(int timeoutMs);
    // Ends the program with SIGTERM, if it still runs, and waits until it has.
    void stop();

  private:
    pid_t pid_;
    int out_;
    std::string pending_;
    int exitCode_ = -1; // once waited for
};

// The emulator vurovod-sim, started with options and HOME set to home, once
// it has said "reader ready on PATH"; stopped with SIGTERM when the object
// goes. Throws std::runtime_error, with what the emulator said, when it does
// not come up within timeoutMs.
class Emulator {
  public:
    Emulator(const std::string &program, const std::vector<std::string> &options,
             const std::string &home, int timeoutMs = 30000);
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // The path hosts open as their port.
    const std::string &port() const { return port_; }
    // From now on every port the emulator names is held open here until the
    // emulator has exited. An emulator that ends by itself (--exchanges, a
    // hang-up) leaves its path behind; held, that path names no file and a
    // host's open fails, instead of the system handing the number to another
    // test's pseudo-terminal. Not for ports the client is run on: it refuses
    // a port another program has open.
    void holdPorts();
    // The port of the next "reader ready on PATH" line (after a hang-up), or
    // "" when none came within timeoutMs.
    std::string nextPort(int timeoutMs);
    void signal(int number) { program_.signal(number); }
    int wait(int timeoutMs) { return program_.wait(timeoutMs); }

  private:
    void hold(const std::string &port);

    Background program_;
    std::string port_;
    bool holding_ = false;
    std::vector<int> held_;
};

// The port a "reader ready on PATH" line names, or "" for any other line.
std::string readyPort(const std::string &line);

} // namespace kit

#endif
