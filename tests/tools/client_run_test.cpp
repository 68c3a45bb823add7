// SPDX-License-Identifier: Apache-2.0
// The client against the emulated reader: one run per command, as a user
// would type it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "port_holder.h"
#include "port_problems.h"
#include "process.h"
#include "pty.h"
#include "support.h"

namespace {

// The client reading a script from a terminal, as when a user types into
// `vurovod script -`: the test types a line and reads the answer before it
// types the next. The terminal stays open until the client has exited.
class TypedSession {
  public:
    // Any early return leaves pid_ at -1, so a caller must check started() before typing or
    // waiting.
    TypedSession(const std::vector<std::string> &args, const std::string &home) {
        const char *what = "";
        if (!pty::openPair(&terminal_, &what))
            return;
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return;
        // env sets HOME, so that the child has nothing to build after fork.
        std::vector<std::string> command = {"env", "HOME=" + home, VUROVOD_CLIENT};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // argv points into the strings of command, so command must not change between here and
        // execv.
        for (std::string &word : command)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        // The child reads from the terminal but writes to two pipes, so what the terminal echoes
        // does not mix with the client's output, and output and errors stay apart.
        if (pid_ == 0) {
            dup2(terminal_.slave, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            execv("/usr/bin/env", argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which exit would run and flush a second time.
            _exit(127);
        }
        // The parent must give up its copies of the write ends. While one is open, read never
        // reports the end of the pipe and finish() would run into its timeout.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~TypedSession() {
        // The check matters: kill with -1 would signal every process the user may signal. A
        // positive pid_ means that the child has not been reaped, so it is killed and then waited
        // for, before the terminal closes.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
        pty::closePair(&terminal_);
    }
    // A copy would close the same descriptors and kill the same child a second time.
    TypedSession(const TypedSession &) = delete;
    TypedSession &operator=(const TypedSession &) = delete;

    bool started() const { return pid_ > 0; }
    // As the terminal sends it when the user presses Ctrl-C.
    void signal(int number) { kill(pid_, number); }

    // Types text at the terminal; Ctrl-D ends the input.
    void type(const std::string &text) {
        // A short write counts as a failure too. The failure is recorded but does not end the
        // test; the wait that follows then shows what the client did answer.
        if (write(terminal_.master, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "cannot type at the terminal";
    }
    // Reads standard output and error until they hold out and err, both
    // end, or timeoutMs has passed.
    void waitFor(const std::string &out, const std::string &err, int timeoutMs) {
        // One deadline covers the whole wait, and each poll gets only the time left, so output
        // that trickles in cannot stretch it. The steady clock ignores changes to the system time.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The search covers all text since the start, not just what is new, so a caller must pass
        // something that earlier steps have not already printed. An empty string is found at once
        // and means no wait for that stream.
        while ((output.find(out) == std::string::npos || errors.find(err) == std::string::npos) &&
               (outOpen_ || errOpen_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // poll skips an entry whose descriptor is -1. Without this a pipe that has ended would
            // report a hang-up on every call and the loop would spin.
            pollfd fds[2] = {{outOpen_ ? out_ : -1, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
            // The time left is tested first because a negative timeout makes poll wait without
            // limit. A timeout returns silently; the caller notices it by comparing output and
            // errors.
            if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0)
                return;
            // Any event counts, not just POLLIN: the end of a pipe may come as POLLHUP alone, and
            // the read in drain() then returns 0 and marks the stream as ended.
            if (fds[0].revents != 0)
                outOpen_ = drain(out_, output);
            if (fds[1].revents != 0)
                errOpen_ = drain(err_, errors);
        }
    }
    // The exit status once the client has ended, -1 if not within timeoutMs.
    int finish(int timeoutMs) {
        waitFor("\x01", "\x01", timeoutMs); // no such text: reads until both pipes end
        // A pipe still open means that time ran out. pid_ is kept, so the destructor kills the
        // client.
        if (outOpen_ || errOpen_)
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        // The number may now be given to another process, so the destructor must not signal it.
        pid_ = -1;
        // A client ended by a signal has no exit status and also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Both strings only grow; nothing clears them between steps, so a test compares them with
    // everything printed so far.
    std::string output;
    std::string errors;

  private:
    // Does a single read and returns whether the stream is still open. It is called after poll has
    // reported the descriptor, so it does not wait for more than is there. Zero bytes means the
    // end; an interrupted read keeps the stream open, and other errors end it.
    static bool drain(int fd, std::string &text) {
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        return got > 0 || (got < 0 && errno == EINTR);
    }

    pty::Pair terminal_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    // Turns false when the pipe ends, while the descriptor itself stays open until the destructor
    // closes it.
    bool outOpen_ = true;
    bool errOpen_ = true;
};

// Every client run gets the emulator's port and a home of its own for the trace.
class ClientRun : public ::testing::Test {
  protected:
    // Slot 0 holds a card and slot 1 is empty, so a test picks the case with --slot.
    void SetUp() override { startReader({"--slots", "2", "--empty", "1"}); }

    void startReader(const std::vector<std::string> &options) {
        reader = std::make_unique<kit::Emulator>(VUROVOD_SIM, options, home.path());
        port = reader->port();
    }

    // The port goes in front of the test's own arguments, before the command word. args is taken
    // by value, so the caller's vector stays as it was.
    kit::Finished client(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", port});
        return kit::run(VUROVOD_CLIENT, args, home.path());
    }

    kit::Finished clientWithInput(std::vector<std::string> args, const std::string &input) {
        args.insert(args.begin(), {"--port", port});
        return kit::run(VUROVOD_CLIENT, args, home.path(), input, {});
    }

    // Declared before reader so that it is destroyed after it: the emulator is started with this
    // directory and must be gone before the directory object is.
    kit::TempDir home;
    std::unique_ptr<kit::Emulator> reader;
    std::string port;
};

TEST_F(ClientRun, PowerUpShowsTheAnswer) {
    // With no --slot the client uses the slot that holds the card. The answer's bytes come on the
    // data line, ahead of the status word.
    const kit::Finished result = client({"power-up"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "data 3B 02 14 50\nSW 9000  result 0\n");
}

TEST_F(ClientRun, PowerUpVerboseDecodesTheAnswerAfterIt) {
    const kit::Finished result = client({"-v", "power-up"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("data 3B 02 14 50\nSW 9000  result 0\n"
                               "ATR  3B 02 14 50\nTS   3B  direct convention\n",
                               0),
              0u)
        << result.out;
    EXPECT_NE(result.out.find("protocols T=0\n"), std::string::npos) << result.out;
}

// Several steps on one command line run as a script's lines, each shown
// before its answer; a reset alone is a power-down and a power-up.
TEST_F(ClientRun, StepsOnTheCommandLineRunInTurn) {
    const kit::Finished result =
        client({"power-up", "apdu", "00A4000002", "3F00", "apdu", "00 A4 00 00 02 10 01", "apdu",
                "00B0000004", "power-down"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "> power-up\ndata 3B 02 14 50\nSW 9000  result 0\n"
                          "> 00 A4 00 00 02 3F 00\nSW 9000  result 0\n"
                          "> 00 A4 00 00 02 10 01\nSW 9000  result 0\n"
                          "> 00 B0 00 00 04\ndata 76 75 72 6F\nSW 9000  result 0\n"
                          "> power-down\nSW 9000  result 0\n");
    const kit::Finished reset = client({"reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "> reset\nSW 9000  result 0\ndata 3B 02 14 50\nSW 9000  result 0\n");
}

TEST_F(ClientRun, AFailingStepStopsTheRest) {
    const kit::Finished result = client({"power-up", "apdu", "00A4000002 6666", "power-down"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out.find("> power-down"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "vurovod: stopped at step 2; --keep-going runs the rest\n");
}

TEST_F(ClientRun, PowerUpOfAnEmptySlotShowsTheStatusText) {
    const kit::Finished result = client({"--slot", "1", "power-up"});
    EXPECT_EQ(result.exitCode, 1);
    // No data line appears when the reply has no data. The library's own text comes first, then
    // the English meaning.
    EXPECT_EQ(result.out, "SW 6000  result 251  [6000]无卡插入  no card inserted\n");
}

TEST_F(ClientRun, PowerDownSwitchesTheCardOff) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const kit::Finished down = client({"power-down"});
    EXPECT_EQ(down.exitCode, 0) << down.err;
    EXPECT_EQ(down.out, "SW 9000  result 0\n");

    const kit::Finished after = client({"apdu", "00A4000002 3F00"});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_EQ(after.out, "SW 6006  result 227  [6006]卡未上电  card not powered\n");
    EXPECT_EQ(after.err, "vurovod: power the card up first (vurovod -p " + port + " power-up)\n");
}

// In a script the hint comes only where the script has not powered the card
// up itself (or has powered it down since).
TEST_F(ClientRun, AScriptIsToldToPowerTheCardUpOnlyWhereItHasNot) {
    const kit::Finished result = clientWithInput(
        {"--keep-going", "script", "-"},
        "00A4000002 3F00\npower-up\n00A4000002 3F00\npower-down\n00A4000002 3F00\n");
    EXPECT_EQ(result.exitCode, 1);
    const std::string hint = "power the card up first (vurovod -p " + port + " power-up)\n";
    EXPECT_EQ(result.err, "vurovod: line 1: " + hint + "vurovod: line 5: " + hint) << result.err;
}

TEST_F(ClientRun, ApduShowsDataAndStatusWord) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    // Selects the file that the next run reads. The selection, like the power, lasts from one run
    // to the next.
    ASSERT_EQ(client({"apdu", "00 A4 00 00 02 10 01"}).exitCode, 0);

    // Lower case and no spaces, where the select above used both upper case and spaces: both forms
    // are accepted. The last byte, 04, asks for four bytes.
    const kit::Finished read = client({"apdu", "00b0000004"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "data 76 75 72 6F\nSW 9000  result 0\n");

    const kit::Finished missing = client({"apdu", "00A4000002 1234"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "SW 6A82  result 231  [6A82]未找到文件  file not found\n");
}

// The emulator serves the line and is never named; another program that has
// the port open is, and --force goes on all the same.
TEST_F(ClientRun, ForceGoesOnWhenAnotherProgramHasThePortOpen) {
    const PortHolder other(port, false);
    ASSERT_TRUE(other.ready());
    const std::string refusal =
        portproblems::message("open", {{"port", port}, {"openers", other.name()}});
    const std::string shared = refusal.substr(0, refusal.find(": close it"));

    const kit::Finished refused = client({"power-up"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.err, "vurovod: " + refusal + "\n");

    const kit::Finished forced = client({"--force", "power-up"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(forced.out, "data 3B 02 14 50\nSW 9000  result 0\n");
    EXPECT_EQ(forced.err, "vurovod: warning: " + shared + " (--force given: going on)\n");
}

// Select the EF, then a file that is not there, then read the EF.
const char failingScript[] = "# select, miss, read\n"
                             "00A4000002 1001\n"
                             "00A4000002 1234\n"
                             "\n"
                             "00B0000004\n";
const char firstTwoLines[] = "> 00 A4 00 00 02 10 01\n"
                             "SW 9000  result 0\n"
                             "> 00 A4 00 00 02 12 34\n"
                             "SW 6A82  result 231  [6A82]未找到文件  file not found\n";
// The read comes after the failed select and still returns the EF's bytes, so a miss leaves the
// earlier selection in place.
const char lastLine[] = "> 00 B0 00 00 04\n"
                        "data 76 75 72 6F\n"
                        "SW 9000  result 0\n";

// Used by two suites. In ClientScript err is the whole of standard error; in ClientBadScript it is
// only what follows the message about the bad line.
struct ScriptCase {
    const char *name;
    std::vector<std::string> options;
    std::string out;
    std::string err;
};

std::ostream &operator<<(std::ostream &out, const ScriptCase &c) {
    return out << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second Test base
// next to the one from ClientRun.
class ClientScript : public ClientRun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ClientScript, RunsTheLinesInOrderAndExitsOneOnAFailure) {
    const ScriptCase &c = GetParam();
    // The script holds no power-up of its own, so a run before it has to switch the card on.
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    std::vector<std::string> args = c.options;
    // The options go before the command word. home.write returns the path of the file it wrote,
    // which becomes the script argument.
    args.insert(args.end(), {"script", home.write("run.apdu", failingScript)});
    const kit::Finished result = client(args);
    // The same for both rows: --keep-going runs the remaining lines but does not hide that one of
    // them failed.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientScript,
    ::testing::Values(ScriptCase{"StopsAtTheFirstFailure",
                                 {},
                                 firstTwoLines,
                                 "vurovod: stopped at line 3; --keep-going runs the rest\n"},
                      ScriptCase{"KeepGoingRunsEveryLine",
                                 {"--keep-going"},
                                 std::string(firstTwoLines) + lastLine,
                                 ""}),
    testsupport::RowName());

// A line is answered as it comes: the lines before a bad one have run, the
// good ones after it are sent only with --keep-going; either way exit 2.
const char scriptWithABadLine[] = "00A4000002 1001\n"
                                  "select 3F00\n"
                                  "00B0000004\n";
const char beforeTheBadLine[] = "> 00 A4 00 00 02 10 01\nSW 9000  result 0\n";
// Starts at the line number because the path in front of it is known only when the test has
// written the script.
const char badLineError[] = "line 2: unknown step 'select 3F00'; a line holds power-up, "
                            "power-down, reset or an APDU in hex\n";

// A suite of its own, because each row runs through every test of its suite and these rows expect
// exit 2 instead of 1.
class ClientBadScript : public ClientRun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ClientBadScript, RunsTheLinesAsTheyComeAndExitsTwo) {
    const ScriptCase &c = GetParam();
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const std::string script = home.write("bad.apdu", scriptWithABadLine);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"script", script});
    const kit::Finished result = client(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "vurovod: " + script + ": " + badLineError + c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientBadScript,
    ::testing::Values(ScriptCase{"SendsNothingAfterIt",
                                 {},
                                 beforeTheBadLine,
                                 "vurovod: nothing was sent after line 2, the first bad one; "
                                 "--keep-going runs the good lines\n"},
                      ScriptCase{"KeepGoingRunsTheGoodLines",
                                 {"--keep-going"},
                                 std::string(beforeTheBadLine) +
                                     "> 00 B0 00 00 04\ndata 76 75 72 6F\nSW 9000  result 0\n",
                                 ""}),
    testsupport::RowName());

// On a terminal each line is answered as it is typed, before the next; a
// mistyped or failing line is named and the session goes on until Ctrl-D.
TEST_F(ClientRun, ScriptOnATerminalAnswersEachLineAsItIsTyped) {
    TypedSession session({"--port", port, "script", "-"}, home.path());
    ASSERT_TRUE(session.started());
    const std::string banner = "vurovod: reading script lines from the terminal, each answered "
                               "as it comes; Ctrl-C stops an exchange under way, Ctrl-D ends\n";
    std::string out = "> power-up\ndata 3B 02 14 50\nSW 9000  result 0\n";
    session.type("power-up\n");
    session.waitFor(out, banner, 20000);
    EXPECT_EQ(session.output, out);
    EXPECT_EQ(session.errors, banner);

    const std::string error = "vurovod: standard input: line 2: unknown step 'select'; a line "
                              "holds power-up, power-down, reset or an APDU in hex\n";
    session.type("select\n");
    session.waitFor(out, banner + error, 20000);
    EXPECT_EQ(session.errors, banner + error);

    out += "> 00 A4 00 00 02 12 34\nSW 6A82  result 231  [6A82]未找到文件  file not found\n";
    session.type("00A4000002 1234\n");
    session.waitFor(out, "", 20000);
    EXPECT_EQ(session.output, out);

    out += "> 00 A4 00 00 02 10 01\nSW 9000  result 0\n";
    session.type("00A4000002 1001\n\x04");
    EXPECT_EQ(session.finish(20000), 2);
    EXPECT_EQ(session.output, out);
    EXPECT_EQ(session.errors, banner + error);
}

TEST_F(ClientRun, ScriptThatSucceedsExitsZero) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    // The second line sends a three-byte PIN, 12 34 56, which the emulated card accepts.
    const kit::Finished result =
        client({"script", home.write("ok.apdu", "00A4000002 3F00\n0020000003 123456\n")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Each line gives the status word it expects, failures included.
TEST_F(ClientRun, ScriptWithExpectedStatusWordsPasses) {
    // An X stands for any digit, so 90XX takes 9000, and 63CX takes a wrong PIN whatever the
    // number of tries left. A line that gets the failure it names counts as passed, hence exit 0.
    const kit::Finished result =
        client({"script", home.write("expect.apdu", "power-up = 9000\n"
                                                    "00A4000002 1234 = 6A82\n"
                                                    "00A4000002 1001 = 90XX\n"
                                                    "0020000003 111111 = 63CX\n"
                                                    "reset\n"
                                                    "00A4000002 1001\n"
                                                    "00B0000004 = 9000\n"
                                                    "power-down\n")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // One reset prints two answers: a bare status word, as power-down gives, then the data and
    // status word of a power-up. The script selects the EF again before reading it.
    EXPECT_NE(result.out.find("> reset\nSW 9000  result 0\ndata 3B 02 14 50\nSW 9000  result 0\n"),
              std::string::npos)
        << result.out;
}

TEST_F(ClientRun, ScriptFailsWhereTheStatusWordDiffers) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const kit::Finished result =
        client({"script", home.write("differs.apdu", "00A4000002 3F00 = 9000\n"
                                                     "00A4000002 1234 = 9000\n"
                                                     "00B0000004\n")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "vurovod: line 2: expected SW 9000, got SW 6A82\n"
                          "vurovod: stopped at line 2; --keep-going runs the rest\n");
}

TEST_F(ClientRun, ScriptFromStandardInputWithAByteOrderMark) {
    // The three bytes in front are the UTF-8 byte order mark. If it or the carriage returns were
    // left in, the lines would not be recognised as steps. Input from a pipe also gets no banner,
    // unlike input from a terminal.
    const kit::Finished result =
        clientWithInput({"script", "-"}, "\xEF\xBB\xBFpower-up\r\n00A4000002 3F00 = 9000\r\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "> power-up\ndata 3B 02 14 50\nSW 9000  result 0\n"
                          "> 00 A4 00 00 02 3F 00\nSW 9000  result 0\n");
}

TEST_F(ClientRun, EmptyScriptIsWarnedAbout) {
    const kit::Finished result = clientWithInput({"script", "-"}, "# nothing yet\n\n");
    // A script without commands is not an error: the status stays 0 and only the warning tells
    // that nothing happened.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vurovod: warning: standard input holds no command; nothing was sent\n");
}

TEST_F(ClientRun, LanguageChoosesTheTexts) {
    // The language picks which text follows the result; the status word and the code stay the
    // same. The two runs also show that -s takes its value with or without a space.
    EXPECT_EQ(client({"--lang", "en", "-s", "1", "power-up"}).out,
              "SW 6000  result 251  no card inserted\n");
    EXPECT_EQ(client({"--lang", "zh", "-s1", "power-up"}).out,
              "SW 6000  result 251  [6000]无卡插入\n");
}

// --json gives one object a line; Python's json module reads them back.
TEST_F(ClientRun, JsonObjectsParseBack) {
    const kit::Finished result = client({"--json", "script",
                                         home.write("json.apdu", "power-up\n"
                                                                 "00A4000002 1234 = 6A82\n"
                                                                 "00A4000002 1001\n"
                                                                 "00B0000004\n")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The skip comes after the exit status has been checked, so a build without Python still tests
    // that the script itself passes.
    if (std::string(VUROVOD_PYTHON).empty())
        GTEST_SKIP() << "no python3 to read the JSON back: apt-get install python3";
    const std::string lines = home.write("out.json", result.out);
    // Fields read with o['...'] must be present, or Python stops with an error and the exit check
    // below fails. Only apdu and expected are read with get, which prints None when they are
    // absent. repr makes an empty text visible as ''.
    const char reader[] =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    o = json.loads(line)\n"
        "    print(o['command'], o['line'], o.get('apdu'), o['response'], o['sw'], o['result'],\n"
        "          repr(o['text']), o['meaning'], o.get('expected'), o['ok'])\n";
    const kit::Finished parsed =
        kit::run(VUROVOD_PYTHON, {"-c", reader, lines}, home.path(), 10000);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err << result.out;
    // The second command is ok although its result is 231, because the script expected 6A82. The
    // double space before its status word is the empty response between two separators.
    EXPECT_EQ(parsed.out,
              "power-up 1 None 3B021450 9000 0 '' success None True\n"
              "apdu 2 00A40000021234  6A82 231 '[6A82]未找到文件' file not found 6A82 True\n"
              "apdu 3 00A40000021001  9000 0 '' success None True\n"
              "apdu 4 00B0000004 7675726F 9000 0 '' success None True\n");
}

// -v shows what went on the wire, decoded, with the PIN (and what follows the
// reply's status word) starred as in the trace.
TEST_F(ClientRun, VerboseShowsTheFramesWithThePinStarred) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const kit::Finished result = client({"-v", "apdu", "0020000003 123456"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // -v must leave standard output as it is and write to standard error only.
    EXPECT_EQ(result.out, "SW 9000  result 0\n");
    const std::string &err = result.err;
    // Each piece is looked for on its own, so text between them is not fixed by this test. The
    // second piece is written as a std::string because the elements of the list must share one
    // type.
    for (const std::string &shown :
         {"vurovod: apdu on " + port + "\n> 1B 25 42  (opening sequence)\n",
          std::string("> STX 0BE3000020000003******00** ETX  (28 bytes)\n"
                      "    LEN 0B  E3 card command  slot 00  CLA 00 INS 20 P1 00 P2 00  Lc 03  "
                      "data ** ** **  Le 00  CHK **\n"
                      "< STX 029000** ETX  (10 bytes)\n"
                      "    LEN 02  SW 90 00  CHK **\n"
                      "> 1B 25 41  (closing sequence)\n")})
        EXPECT_NE(err.find(shown), std::string::npos) << err;
    // This finds the PIN as it would stand in a raw frame. In the decoded line, where its bytes
    // are spaced, the stars expected above cover it.
    EXPECT_EQ(err.find("123456"), std::string::npos) << err;
}

// The port's name is any bytes the user gave: the frames' heading and the
// JSON show it, and the terminal obeys none of it.
TEST_F(ClientRun, APortNamedWithControlCharactersIsShownEscaped) {
    const std::string named = home.path() + "/reader\x1B]0;x\x07\xC2\x9B\x9B";
    ASSERT_EQ(symlink(port.c_str(), named.c_str()), 0);
    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"-v", "--json", "-p", named, "power-up"}, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("vurovod: power-up on " + home.path() +
                              "/reader\\x1B]0;x\\x07\\xC2\\x9B\\x9B\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(
        result.out.find("\"port\":\"" + home.path() + "/reader\\u001B]0;x\\u0007\\u009B\\uFFFD\""),
        std::string::npos)
        << result.out;
    for (const std::string &shown : {result.out, result.err})
        for (const char byte : {'\x1B', '\x07', '\x9B'})
            EXPECT_EQ(shown.find(byte), std::string::npos) << shown;
}

// A reply that failed its checks has no status word: only the code is shown,
// for power-up as for an APDU.
TEST(ClientReplyFailure, ShowsTheCodeAndNoStatusWord) {
    kit::TempDir home;
    // Uses plain TEST and an emulator of its own, because the ClientRun fixture would start one
    // without the fault.
    const kit::Emulator reader(VUROVOD_SIM, {"--fault", "bad-check"}, home.path());
    const std::string &port = reader.port();
    const char shown[] = "result -11  [-11]IC卡通讯包校验和不正确  IC card packet checksum wrong\n";
    // No power-up succeeds before the other two, yet they do not report 6006: the bad check byte
    // is found before any status word is used.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"power-up"}, {"power-down"}, {"apdu", "00A4000002 3F00"}}) {
        std::vector<std::string> args = {"-p", port};
        args.insert(args.end(), command.begin(), command.end());
        const kit::Finished result = kit::run(VUROVOD_CLIENT, args, home.path());
        EXPECT_EQ(result.exitCode, 1) << command[0];
        EXPECT_EQ(result.out, shown) << command[0];
    }
}

// A power-up answered with what is no answer to reset (a line out of step
// hands over another command's reply) is shown, said to be none, and fails.
TEST(ClientPowerUp, AnAnswerThatIsNoAnswerToResetFails) {
    kit::TempDir home;
    const kit::Emulator reader(VUROVOD_SIM, {"--atr", "9000"}, home.path());
    const kit::Finished up =
        kit::run(VUROVOD_CLIENT, {"-p", reader.port(), "power-up"}, home.path());
    EXPECT_EQ(up.exitCode, 1);
    EXPECT_EQ(up.out, "data 90 00\nSW 9000  result 0\n");
    EXPECT_EQ(up.err, "vurovod: the answer to power-up is no answer to reset (TS is 90, not 3B or "
                      "3F): the line may be out of step with the reader; power up again\n");
}

// A fault told on the control FIFO spoils the answer to the very next
// command, however busy the machine: the emulator takes what the FIFO holds
// before it answers, not when its reading thread gets to it.
TEST(EmulatorControl, AFaultToldBeforeACommandSpoilsItsAnswer) {
    kit::TempDir home;
    const std::string fifo = home.path() + "/control";
    const kit::Emulator reader(VUROVOD_SIM, {"--control", fifo}, home.path());
    auto client = [&](const char *apdu) {
        return kit::run(VUROVOD_CLIENT, {"-p", reader.port(), "apdu", apdu}, home.path(), 60000);
    };
    for (const char *fault : {"bad-check", "wrong-len", "eot", "bad-check", "nul"}) {
        {
            std::ofstream control(fifo);
            control << "fault " << fault << "\n";
        }
        const kit::Finished spoilt = client("0084000008");
        EXPECT_EQ(spoilt.exitCode, 1) << fault << ": " << spoilt.out;
        EXPECT_EQ(spoilt.out.find("SW "), std::string::npos) << fault << ": " << spoilt.out;
        const kit::Finished next = client("0084000008");
        EXPECT_EQ(next.exitCode, 1) << fault << ": " << next.out; // the card was never powered
        EXPECT_EQ(next.out, "SW 6006  result 227  [6006]卡未上电  card not powered\n") << fault;
    }
}

// One run of the client per command, the reader paced at 9600 baud: after a
// reply spoilt so long that the reader is still sending it when the client
// gives up, the next runs get their own answers, never an earlier one's.
class ClientAfterASpoiltReply : public testing::TestWithParam<const char *> {};

TEST_P(ClientAfterASpoiltReply, TheNextRunsGetTheirOwnAnswers) {
    kit::TempDir home;
    const std::string fifo = home.path() + "/control";
    const kit::Emulator reader(VUROVOD_SIM, {"--baud", "9600", "--control", fifo}, home.path());
    const std::vector<std::string> port = {"-p", reader.port()};
    auto client = [&](const std::vector<std::string> &command) {
        std::vector<std::string> args = port;
        args.insert(args.end(), command.begin(), command.end());
        return kit::run(VUROVOD_CLIENT, args, home.path(), 60000);
    };
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    ASSERT_EQ(client({"apdu", "00A4000002 1001"}).exitCode, 0);

    // Each run reads four bytes from its own offset of the file's opening text.
    const std::string text = "vurovod sample file";
    int failed = 0;
    for (int offset = 0; offset < 5; ++offset) {
        if (offset == 1) {
            std::ofstream control(fifo);
            control << "fault " << GetParam() << "\n";
        }
        char apdu[16];
        std::snprintf(apdu, sizeof apdu, "00B000%02X04", offset);
        const kit::Finished read = client({"apdu", apdu});
        if (read.exitCode != 0) {
            ++failed;
            continue;
        }
        std::string data = "data";
        for (int i = 0; i < 4; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(text[offset + i]));
            data += hex;
        }
        EXPECT_EQ(read.out, data + "\nSW 9000  result 0\n") << "offset " << offset;
    }
    EXPECT_EQ(failed, 1) << "only the spoilt reply fails";
}

INSTANTIATE_TEST_SUITE_P(Faults, ClientAfterASpoiltReply, testing::Values("flood", "restarts"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// A reader that answers only what the test tells it to: a command frame it
// is given no reply for goes unanswered, as by a reader that stays silent.
class ClientBounded : public ::testing::Test {
  protected:
    kit::Finished client(const std::vector<std::string> &command, const std::string &input = "") {
        std::vector<std::string> args = {"-p", reader.port()};
        args.insert(args.end(), command.begin(), command.end());
        return kit::run(VUROVOD_CLIENT, args, home.path(), input, {});
    }

    kit::TempDir home;
    kit::ScriptedReader reader;
    const std::string atr = kit::replyFrame(0x90, 0x00, {0x3B, 0x02, 0x14, 0x50});
};

// --timeout against a reader that stays silent: the client says so and exits
// 4 well before the library's own 300 s, and the port is free at once: the
// next run (another process, so nothing of the stopped one is left holding
// the port or its exclusivity) gets its own answer.
TEST_F(ClientBounded, TimeoutStopsTheExchangeAndFreesThePort) {
    ASSERT_TRUE(reader.ok());
    reader.answer("");
    const auto start = std::chrono::steady_clock::now();
    const kit::Finished stopped = client({"--timeout", "0.5", "power-up"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(stopped.exitCode, 4);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, "vurovod: no answer from the reader on " + std::string(reader.port()) +
                               " within 0.5 s (--timeout); the exchange was stopped, and the "
                               "card may have carried the command out\n");
    EXPECT_EQ(reader.finish(), kit::framed("02E100E3")) << "the command went out";

    reader.answer(atr);
    const kit::Finished next = client({"power-up"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, "data 3B 02 14 50\nSW 9000  result 0\n");
}

// In a script the line that times out fails as a JSON object with no result,
// the run stops there, and the exit status says it was a time-out.
TEST_F(ClientBounded, TimeoutInAScriptStopsTheRunWithItsOwnStatus) {
    ASSERT_TRUE(reader.ok());
    reader.answer("");
    const kit::Finished run =
        client({"--timeout", "0.5", "--json", "script", "-"}, "00B0000004\npower-up\n");
    EXPECT_EQ(run.exitCode, 4);
    // With --json what the client says comes as JSON objects too.
    const std::string port = reader.port();
    EXPECT_EQ(run.out, "{\"problem\":\"no answer from the reader on " + port +
                           " within 0.5 s (--timeout); the exchange was stopped, and the card "
                           "may have carried the command out\"}\n"
                           "{\"command\":\"apdu\",\"line\":1,\"port\":\"" +
                           port +
                           "\",\"slot\":0,\"apdu\":\"00B0000004\",\"response\":null,"
                           "\"sw\":null,\"result\":null,\"text\":\"\",\"meaning\":\"no "
                           "answer within the time-out\",\"stopped\":\"timeout\",\"ok\":false}\n"
                           "{\"problem\":\"stopped at line 1; --keep-going runs the rest\"}\n");
    EXPECT_NE(run.err.find("stopped at line 1"), std::string::npos) << run.err;
}

// Ctrl-C in a session typed at a terminal stops the exchange under way, and
// the session goes on: the next line gets its own answer.
TEST_F(ClientBounded, CtrlCInASessionStopsTheExchangeNotTheSession) {
    ASSERT_TRUE(reader.ok());
    TypedSession session({"--port", reader.port(), "script", "-"}, home.path());
    ASSERT_TRUE(session.started());
    reader.answer("");
    session.type("00B0000004\n");
    // The call is under way once its command is on the line.
    ASSERT_EQ(reader.finish(), kit::framed("08E30000B0000000045F"));
    session.signal(SIGINT);
    const std::string stopped =
        "vurovod: stopped by Ctrl-C; the card may have carried the command out\n";
    session.waitFor("", stopped, 20000);
    EXPECT_NE(session.errors.find(stopped), std::string::npos) << session.errors;

    reader.answer(kit::replyFrame(0x90, 0x00, {0x76, 0x6F, 0x64, 0x20}));
    session.type("00B0000404\n\x04");
    EXPECT_EQ(session.finish(60000), 1) << "a line failed: the stopped one";
    EXPECT_EQ(session.output, "> 00 B0 00 00 04\n> 00 B0 00 04 04\ndata 76 6F 64 20\n"
                              "SW 9000  result 0\n");
    EXPECT_EQ(reader.finish(), kit::framed("08E30000B0000400045B"));
}

// Bounded exchanges that the reader answers give what unbounded ones do.
TEST(ClientBoundedAnswered, AnswersAreUnchangedByATimeout) {
    kit::TempDir home;
    const kit::Emulator reader(VUROVOD_SIM, {}, home.path());
    auto client = [&](const std::vector<std::string> &command) {
        std::vector<std::string> args = {"-p", reader.port(), "--timeout", "30"};
        args.insert(args.end(), command.begin(), command.end());
        return kit::run(VUROVOD_CLIENT, args, home.path(), 60000);
    };
    EXPECT_EQ(client({"power-up"}).out, "data 3B 02 14 50\nSW 9000  result 0\n");
    EXPECT_EQ(client({"apdu", "00A4000002 1001"}).out, "SW 9000  result 0\n");
    const kit::Finished read = client({"apdu", "00B0000404"});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "data 76 6F 64 20\nSW 9000  result 0\n");
    const kit::Finished missing = client({"apdu", "00A4000002 1234"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "SW 6A82  result 231  [6A82]未找到文件  file not found\n");
}

// The port as the user names it: the emulator's own path, or a link to it
// with control characters in its name, which the notice shows escaped.
struct NamedPort {
    const char *name;
    const char *link;  // made in the home directory; "" for none
    const char *shown; // of the link's name
};

std::ostream &operator<<(std::ostream &out, const NamedPort &c) {
    return out << c.name;
}

class ClientWaiting : public ::testing::TestWithParam<NamedPort> {};

// The reader never answers: the notice comes after the delay the test sets,
// and Ctrl-C ends the client with a short message.
TEST_P(ClientWaiting, SaysItIsStillWaitingAndCtrlCStops) {
    kit::TempDir home;
    const kit::Emulator reader(VUROVOD_SIM, {"--fault", "silent"}, home.path());
    std::string port = reader.port();
    std::string shown = port;
    if (*GetParam().link != '\0') {
        port = home.path() + "/" + GetParam().link;
        shown = home.path() + "/" + GetParam().shown;
        ASSERT_EQ(symlink(reader.port().c_str(), port.c_str()), 0);
    }
    kit::OnTerminal client(VUROVOD_CLIENT, {"-p", port, "power-up"}, home.path(),
                           {"VUROVOD_NOTICE_MS=50"});

    const std::string notice = "vurovod: no answer yet from the reader on " + shown +
                               "; still waiting (up to 300 s for each byte), Ctrl-C stops\n";
    ASSERT_EQ(client.errorsUntil(notice, 10000), notice);
    client.signal(SIGINT);
    const kit::Finished finished = client.finish(5000);

    EXPECT_EQ(finished.exitCode, 130);
    EXPECT_EQ(finished.err, notice + "\nvurovod: stopped by Ctrl-C\n");
    EXPECT_EQ(finished.out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ports, ClientWaiting, ::testing::Values(
    NamedPort{"AsTheEmulatorNamesIt", "", ""},
    NamedPort{"NamedWithControlCharacters", "reader\x1B]2;x\x07", "reader\\x1B]2;x\\x07"}),
    testsupport::RowName());
// clang-format on

// A T=0 card: 61 xx shown as it is by default, joined with --get-response,
// each frame its own exchange; long commands with --chaining.
class ClientT0 : public ClientRun {
  protected:
    void SetUp() override { startReader({"--card", "t0"}); }
};

// "data 00 01 ... " for count bytes counting up from 0.
std::string countingData(size_t count) {
    std::string text = "data";
    char byte[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>(i & 0xFF));
        text += byte;
    }
    return text + "\n";
}

TEST_F(ClientT0, GetResponseJoinsTheAnswerAndEachFrameIsShown) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const kit::Finished raw = client({"apdu", "00CA0100 00"});
    EXPECT_EQ(raw.exitCode, 1);
    EXPECT_EQ(raw.out.compare(0, 8, "SW 6100 "), 0) << raw.out;

    const kit::Finished joined = client({"-v", "--get-response", "apdu", "00CA0100 000000"});
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_EQ(joined.out, countingData(256) + "SW 9000  result 0\n");
    // Three exchanges: the command, and GET RESPONSE for 253 and 3 bytes.
    size_t exchanges = 0;
    for (size_t at = joined.err.find("vurovod: apdu on"); at != std::string::npos;
         at = joined.err.find("vurovod: apdu on", at + 1))
        ++exchanges;
    EXPECT_EQ(exchanges, 3u) << joined.err;
}

TEST_F(ClientT0, ChainingCarriesALongCommand) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += "5A";
    const kit::Finished sent =
        client({"--get-response", "--chaining", "chain", "apdu", "002A9E9A 00012C " + data});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // Its length and the xor of its bytes (300 of them: an even count of 5A).
    EXPECT_EQ(sent.out, "data 01 2C 00\nSW 9000  result 0\n");
}

TEST(ClientEndless, ACardThatSays61ForEverFailsWithTheReason) {
    kit::TempDir home;
    const kit::Emulator reader(VUROVOD_SIM, {"--card", "endless"}, home.path());
    const std::vector<std::string> base = {"-p", reader.port()};
    std::vector<std::string> args = base;
    args.push_back("power-up");
    ASSERT_EQ(kit::run(VUROVOD_CLIENT, args, home.path()).exitCode, 0);
    args = base;
    args.insert(args.end(), {"--get-response", "apdu", "00CA0100 00"});
    const kit::Finished result = kit::run(VUROVOD_CLIENT, args, home.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("no answer: the card still had more to give (61 xx) after"),
              std::string::npos)
        << result.err;
}

} // namespace
