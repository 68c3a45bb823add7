// Running the tools as child processes, the way a user runs them.
#ifndef VUROVOD_TESTS_TOOLS_CHILD_PROCESS_H
#define VUROVOD_TESTS_TOOLS_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace tools {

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

  private:
    pid_t pid_;
    int out_;
    std::string pending_;
};

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string write(const std::string &name, const std::string &content) const;

  private:
    std::string path_;
};

} // namespace tools

#endif
