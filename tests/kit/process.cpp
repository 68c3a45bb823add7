// SPDX-License-Identifier: Apache-2.0
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pty.h"

extern char **environ;

namespace kit {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as a wait without end.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

struct Spawn {
    const std::string *input = nullptr;              // on stdin; /dev/null when null
    const std::vector<std::string> *extra = nullptr; // more environment entries
    int errTerminal = -1;                            // stderr on this terminal
};

// Starts program with stdout and stderr on pipes (stderr is left to the
// parent's when err is null) and stdin on /dev/null or a pipe of its input.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::string &home, int *out, int *err, const Spawn &how = Spawn()) {
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of the started program and of any other child
    // started meanwhile; a stray copy of a write end would hold back end of file. The copies dup2
    // makes do not carry the flag, so the program still gets its standard streams.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || (err != nullptr && pipe2(errPipe, O_CLOEXEC) != 0) ||
        (how.input != nullptr && pipe2(inPipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");

    // The inherited HOME is left out so that the list holds a single entry for it from the
    // parent's side. Both lists are built before the fork, which leaves the child with plain
    // system calls only; allocating there could hang on a lock that another thread held at the
    // fork.
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "HOME=", 5) != 0)
            env.push_back(*entry);
    }
    env.push_back("HOME=" + home);
    if (how.extra != nullptr)
        env.insert(env.end(), how.extra->begin(), how.extra->end());
    // The pointers lead into the strings of env, so they are taken only once env has stopped
    // growing.
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings = {program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argvStrings)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // Taken before the fork: if the parent dies before the child has called prctl, no signal will
    // come, but getppid() then differs from this value and the child exits.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test that dies (a crash, its time-out) takes its programs with
        // it: no emulator outlives its test on a line.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        const int in = how.input != nullptr ? inPipe[0] : open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        if (err != nullptr)
            dup2(errPipe[1], STDERR_FILENO);
        if (how.errTerminal >= 0)
            dup2(how.errTerminal, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and the buffered output
        // that the child copied from the parent.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or reading would not see end of file when the
    // program exits.
    close(outPipe[1]);
    *out = outPipe[0];
    if (err != nullptr) {
        close(errPipe[1]);
        *err = errPipe[0];
    }
    if (how.input != nullptr) {
        close(inPipe[0]);
        // Scripts are small: the pipe holds them whole.
        const ssize_t written = write(inPipe[1], how.input->data(), how.input->size());
        (void)written;
        // The program sees end of file after the input.
        close(inPipe[1]);
    }
    return pid;
}

// Reads what is there on fd into text; false at end of file.
bool drain(int fd, std::string &text) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        text.append(buffer, static_cast<size_t>(got));
        return true;
    }
    // An interrupted read counts as still open, so the caller tries again. Other errors count as
    // the end, among them the EIO a terminal gives after its last user has closed it.
    return got < 0 && errno == EINTR;
}

int exitCodeOf(int status) {
    // An exit status is 0 to 255, so -1 cannot be mistaken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads both pipes in one loop, so the program cannot block on a full stderr while the parent
// waits for stdout. On a time-out the program is killed and the text read so far is returned with
// exit code -1.
Finished collect(pid_t pid, int out, int err, int timeoutMs) {
    Finished finished{-1, "", ""};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true;
    bool errOpen = true;
    while ((outOpen || errOpen) && msLeft(deadline) > 0) {
        // poll skips an entry whose descriptor is -1, which is how a finished stream drops out.
        pollfd fds[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
        if (poll(fds, 2, msLeft(deadline)) <= 0)
            continue;
        // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and drain()
        // then finds the end of file.
        if (fds[0].revents != 0)
            outOpen = drain(out, finished.out);
        if (fds[1].revents != 0)
            errOpen = drain(err, finished.err);
    }
    close(out);
    close(err);
    int status = 0;
    if (outOpen || errOpen) {
        kill(pid, SIGKILL); // did not finish in time
        waitpid(pid, &status, 0);
        return finished;
    }
    waitpid(pid, &status, 0);
    finished.exitCode = exitCodeOf(status);
    return finished;
}

} // namespace

Finished run(const std::string &program, const std::vector<std::string> &args,
             const std::string &home, int timeoutMs) {
    int out = -1;
    int err = -1;
    const pid_t pid = spawn(program, args, home, &out, &err);
    return collect(pid, out, err, timeoutMs);
}

Finished run(const std::string &program, const std::vector<std::string> &args,
             const std::string &home, const std::string &input,
             const std::vector<std::string> &environment) {
    int out = -1;
    int err = -1;
    Spawn how;
    how.input = &input;
    how.extra = &environment;
    const pid_t pid = spawn(program, args, home, &out, &err, how);
    return collect(pid, out, err, 20000);
}

OnTerminal::OnTerminal(const std::string &program, const std::vector<std::string> &args,
                       const std::string &home, const std::vector<std::string> &environment)
    : pid_(-1), out_(-1), terminal_(-1) {
    pty::Pair pair;
    const char *what = "";
    if (!pty::openPair(&pair, &what))
        throw std::runtime_error("no pseudo-terminal");
    terminal_ = pair.master;
    // The text as written, without CR before LF.
    if (!pty::makeRaw(pair.slave)) {
        // The destructor does not run for an object whose constructor throws, so the pair is
        // closed here.
        pty::closePair(&pair);
        throw std::runtime_error("no pseudo-terminal");
    }
    Spawn how;
    how.extra = &environment;
    how.errTerminal = pair.slave;
    pid_ = spawn(program, args, home, &out_, nullptr, how);
    // With this copy closed the program's side holds the slave, so the master reports the end when
    // the program is gone.
    close(pair.slave);
}

OnTerminal::~OnTerminal() {
    // finish() sets pid_ to -1 once the program has been waited for, so a number the system may
    // have reused is not killed.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(terminal_);
}

const std::string &OnTerminal::errorsUntil(const std::string &text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Also ends when the terminal closes, so the caller has to check that the text is really
    // there.
    while (err_.find(text) == std::string::npos && msLeft(deadline) > 0) {
        pollfd fd = {terminal_, POLLIN, 0};
        if (poll(&fd, 1, msLeft(deadline)) > 0 && !drain(terminal_, err_))
            break;
    }
    return err_;
}

void OnTerminal::signal(int number) {
    kill(pid_, number);
}

// Checks every 5 ms whether the program has ended. A time-out leaves it running with pid_ intact,
// so finish() can be called again or the destructor can kill it.
Finished OnTerminal::finish(int timeoutMs) {
    Finished finished{-1, "", ""};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (msLeft(deadline) == 0)
            return finished;
        usleep(5000);
    }
    pid_ = -1;
    finished.exitCode = exitCodeOf(status);
    // What is still on the line; the terminal reports EIO once it is read.
    while (drain(terminal_, err_)) {
    }
    while (drain(out_, finished.out)) {
    }
    finished.err = err_;
    return finished;
}

// spawn() fills in out_ while pid_ is being initialised. out_ is declared after pid_, so giving it
// an initialiser of its own would overwrite the descriptor.
Background::Background(const std::string &program, const std::vector<std::string> &args,
                       const std::string &home)
    : pid_(spawn(program, args, home, &out_, nullptr)) {}

Background::~Background() {
    stop();
    close(out_);
}

// Does nothing after the first call or once wait() has seen the end, so the destructor can call it
// in either case.
void Background::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void Background::signal(int number) {
    kill(pid_, number);
}

int Background::wait(int timeoutMs) {
    if (pid_ <= 0)
        return exitCode_; // waited for already: waitpid would take any child
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        // pid_ is kept on a time-out, so a later wait() or stop() still reaches the program.
        if (msLeft(deadline) == 0)
            return -1;
        usleep(1000);
    }
    pid_ = -1;
    exitCode_ = exitCodeOf(status);
    return exitCode_;
}

// One read may bring several lines; what follows the newline stays in pending_ for the next call.
// If "a\nb\n" arrives at once, the first call returns "a" and the second "b" without reading. An
// unfinished line is kept too when the time runs out or the output ends.
std::string Background::readLine(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd fd = {out_, POLLIN, 0};
        if (msLeft(deadline) == 0 || poll(&fd, 1, msLeft(deadline)) <= 0 || !drain(out_, pending_))
            return "";
    }
}

namespace {

const char readyPrefix[] = "reader ready on ";

} // namespace

std::string readyPort(const std::string &line) {
    // Searching from position 0 backwards matches only at the start of the line. sizeof counts the
    // closing null, so 17 - 1 skips the 16 characters of the prefix: "reader ready on /dev/pts/4"
    // gives "/dev/pts/4".
    return line.rfind(readyPrefix, 0) == 0 ? line.substr(sizeof readyPrefix - 1) : std::string();
}

Emulator::Emulator(const std::string &program, const std::vector<std::string> &options,
                   const std::string &home, int timeoutMs)
    : program_(program, options, home) {
    const std::string line = program_.readLine(timeoutMs);
    port_ = readyPort(line);
    // program_ is already built at this point, so throwing still runs its destructor, which stops
    // the emulator.
    if (port_.empty())
        throw std::runtime_error("the emulator " + program + " said \"" + line + "\"");
}

Emulator::~Emulator() {
    // Stopped before the ports are let go, so that they stay held for as long as the emulator
    // runs.
    program_.stop();
    for (const int fd : held_)
        close(fd);
}

void Emulator::holdPorts() {
    // A second call opens nothing more. The flag is set after hold(), so a failure that throws
    // leaves it off.
    if (!holding_)
        hold(port_);
    holding_ = true;
}

std::string Emulator::nextPort(int timeoutMs) {
    const std::string port = readyPort(program_.readLine(timeoutMs));
    if (holding_ && !port.empty())
        hold(port);
    return port;
}

void Emulator::hold(const std::string &port) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot hold the emulator's port " + port + ": " +
                                 std::strerror(errno));
    held_.push_back(fd);
}

} // namespace kit
