// SPDX-License-Identifier: Apache-2.0
// The client without a reader: bad command lines and scripts are refused
// before the port is touched; texts and a missing port need no reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "port_holder.h"
#include "port_problems.h"
#include "process.h"
#include "pty.h"
#include "reachable_copies.h"
#include "support.h"
#include "terminal_text.h"

namespace {

// A pseudo-terminal standing in for the reader's port: whatever the client
// writes to the slave side shows up on the master side, which the test holds.
class WatchedPort {
  public:
    // The slave is held open so that the line stays up between the client's opens.
    WatchedPort() {
        const char *what = "";
        if (pty::openPair(&pair_, &what))
            path_ = pair_.path;
    }
    ~WatchedPort() { pty::closePair(&pair_); }
    WatchedPort(const WatchedPort &) = delete;
    WatchedPort &operator=(const WatchedPort &) = delete;

    bool ready() const { return pair_.master >= 0 && pair_.slave >= 0; }
    const std::string &path() const { return path_; }

    // Bytes that reached the line, waiting briefly for any still on the way.
    std::string received() {
        std::string bytes;
        pollfd fd = {pair_.master, POLLIN, 0};
        while (poll(&fd, 1, 200) > 0 && (fd.revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t got = read(pair_.master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

  private:
    pty::Pair pair_;
    std::string path_;
};

// The name the kernel gives this test's process, as /proc shows it.
std::string ownName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args; // {PORT} and {DIR} are filled in
    const char *message;           // part of the error, on its first line
    const char *script = "";       // written to {DIR}/case.apdu
    size_t lines = 1;              // of the error
    const char *scriptName = "case.apdu";
};

std::ostream &operator<<(std::ostream &out, const UsageCase &c) {
    return out << c.name;
}

std::string longApdu() {
    // Lc FF, 256 data bytes and Le: one data byte more than Lc says.
    return "00D60000FF" + std::string(2 * 257, '0');
}

class ClientUsage : public ::testing::TestWithParam<UsageCase> {
  protected:
    // The case's arguments, {PORT} and {DIR} filled in, its script written.
    std::vector<std::string> arguments() const {
        const UsageCase &c = GetParam();
        dir.write(c.scriptName, c.script);
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            for (const auto &[mark, value] :
                 {std::pair<std::string, std::string>{"{PORT}", port.path()},
                  {"{DIR}", dir.path()}}) {
                const size_t at = arg.find(mark);
                if (at != std::string::npos)
                    arg.replace(at, mark.size(), value);
            }
            args.push_back(arg);
        }
        return args;
    }
    kit::TempDir dir;
    WatchedPort port;
};

// What --json wrote, read back by Python's json module: for each line, the
// object's members by name ("column line problem"), a tab and its problem, or
// "ERROR" and the reason where a line is no JSON object with a problem.
std::vector<std::string> jsonProblems(const std::string &out, const kit::TempDir &dir) {
    if (std::string(VUROVOD_PYTHON).empty())
        return {"ERROR no python3 to read the JSON back"};
    const char reader[] = "import json, sys\n"
                          "for line in open(sys.argv[1], encoding='utf-8'):\n"
                          "    try:\n"
                          "        o = json.loads(line)\n"
                          "        print(' '.join(sorted(o)) + '\\t' + (o['problem'] if "
                          "isinstance(o['problem'], str) else 1 / 0))\n"
                          "    except Exception as e:\n"
                          "        print('ERROR', repr(e), repr(line))\n";
    const kit::Finished parsed =
        kit::run(VUROVOD_PYTHON, {"-c", reader, dir.write("out.json", out)}, dir.path(), 10000);
    std::vector<std::string> lines;
    std::istringstream text(parsed.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    if (parsed.exitCode != 0)
        lines.push_back("ERROR " + parsed.err);
    return lines;
}

TEST_P(ClientUsage, RefusesWithOneLineAndSendsNothing) {
    ASSERT_TRUE(port.ready());
    const UsageCase &c = GetParam();
    const kit::Finished result = kit::run(VUROVOD_CLIENT, arguments(), dir.path());

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("vurovod: ", 0), 0u) << result.err;
    EXPECT_EQ(static_cast<size_t>(std::count(result.err.begin(), result.err.end(), '\n')), c.lines)
        << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_NE(result.err.substr(0, result.err.find('\n')).find(c.message), std::string::npos)
        << result.err;
    // Whatever the arguments and the script hold, the terminal is given no
    // control character to obey but the newlines.
    for (const char byte : result.err)
        EXPECT_TRUE(byte == '\n' || (static_cast<unsigned char>(byte) >= 0x20 && byte != '\x7F'))
            << result.err;
    EXPECT_EQ(port.received(), "");
}

// With --json a program reading stdout alone learns of every fault: one
// object for each complaint, its problem the complaint's text, with the line
// of a script and the column of what was typed where the complaint names them.
TEST_P(ClientUsage, IsTheSameProblemsAsJsonWithJson) {
    ASSERT_TRUE(port.ready());
    const UsageCase &c = GetParam();
    std::vector<std::string> args = arguments();
    args.insert(args.begin(), "--json");
    const kit::Finished result = kit::run(VUROVOD_CLIENT, args, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    const std::vector<std::string> problems = jsonProblems(result.out, dir);
    ASSERT_EQ(problems.size(), c.lines) << result.out;
    for (const std::string &problem : problems)
        EXPECT_EQ(problem.rfind("ERROR", 0), std::string::npos) << problem;
    // JSON carries the text itself; shown, it is what stderr says, but for a
    // byte that is not UTF-8, which JSON gives as U+FFFD.
    const std::string shown = escapedText(problems[0].substr(problems[0].find('\t') + 1));
    if (shown.find("\xEF\xBF\xBD") == std::string::npos) {
        EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    }
    const std::string first = result.err.substr(0, result.err.find('\n'));
    const std::string members = problems[0].substr(0, problems[0].find('\t'));
    EXPECT_EQ(members.find("line") != std::string::npos, first.find(": line ") != std::string::npos)
        << problems[0];
    EXPECT_EQ(members.find("column") != std::string::npos,
              first.find(" at column ") != std::string::npos)
        << problems[0];
    EXPECT_EQ(port.received(), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, ClientUsage, ::testing::Values(
    UsageCase{"OddHexDigits", {"--port", "{PORT}", "apdu", "00A4000"}, "odd number of hex digits"},
    UsageCase{"ByteSplitBySpace", {"--port", "{PORT}", "apdu", "00 A4 0 000"}, "odd number of hex digits"},
    UsageCase{"NotHex", {"--port", "{PORT}", "apdu", "00A40000 3G"}, "'G' at column 11 is not a hex digit"},
    UsageCase{"ShorterThanHeader", {"--port", "{PORT}", "apdu", "00A400"}, "3 bytes; an APDU needs at least CLA INS P1 P2"},
    UsageCase{"LcBeyondData", {"--port", "{PORT}", "apdu", "00A4000005 3F00"}, "Lc is 5 but 2 bytes follow it"},
    UsageCase{"LcShortOfData", {"--port", "{PORT}", "apdu", "00A4000002 3F00 1122"}, "Lc is 2 but 4 bytes follow it"},
    UsageCase{"MoreDataThanAFrameCarries", {"--port", "{PORT}", "apdu", "00D60000F8" + std::string(2 * 248, 'A')}, "Lc is 248; a frame to the reader carries at most 247 data bytes"},
    UsageCase{"MoreDataThanLcSays", {"--port", "{PORT}", "apdu", longApdu()}, "Lc is 255 but 257 bytes follow it"},
    UsageCase{"ZeroThenOneByte", {"--port", "{PORT}", "apdu", "00A4000000FF"}, "00 after the header opens an extended length, but only 1 byte follows it"},
    UsageCase{"ExtendedWithoutChaining", {"--port", "{PORT}", "apdu", "00D6000000012C" + std::string(600, 'A')}, "(--chaining chain or envelope sends more in pieces)"},
    UsageCase{"ChainingUnknown", {"--port", "{PORT}", "--chaining", "yes", "power-up"}, "--chaining must be off, chain or envelope, not 'yes'"},
    UsageCase{"SlotAbove255", {"--port", "{PORT}", "--slot", "256", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"SlotNegative", {"--port", "{PORT}", "--slot=-1", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"SlotNotANumber", {"--port", "{PORT}", "--slot", "one", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"MissingPort", {"power-up"}, "--port PATH is required"},
    UsageCase{"PortWithoutValue", {"power-up", "--port"}, "--port needs a value"},
    UsageCase{"MissingCommand", {"--port", "{PORT}"}, "no command given"},
    UsageCase{"UnknownCommand", {"--port", "{PORT}", "select"}, "unknown command 'select'"},
    UsageCase{"UnknownOption", {"--port", "{PORT}", "--baud", "9600", "power-up"}, "unknown option '--baud'"},
    UsageCase{"ApduWithoutHex", {"--port", "{PORT}", "apdu"}, "apdu needs the APDU in hex"},
    UsageCase{"ArgumentToPowerUp", {"--port", "{PORT}", "power-up", "now"}, "power-up takes no argument"},
    UsageCase{"KeepGoingOutsideScript", {"--port", "{PORT}", "--keep-going", "power-down"}, "--keep-going applies to script only"},
    UsageCase{"StepsWithAWordThatIsNone", {"-p", "{PORT}", "power-up", "reset", "now"}, "step now is no step: power-up, power-down, reset or apdu HEX"},
    // Every step is checked before the first is sent.
    UsageCase{"StepsWithABadApdu", {"-p", "{PORT}", "power-up", "apdu", "00A40", "power-down"}, "step 2: bad APDU: odd number of hex digits"},
    UsageCase{"AtrWithoutHex", {"atr"}, "atr needs an answer to reset in hex"},
    UsageCase{"AtrNotHex", {"atr", "3B021450", "3B0G"}, "bad answer to reset: 'G' at column 4 is not a hex digit"},
    UsageCase{"ErrorCodeNotANumber", {"error", "E7"}, "error needs one CODE"},
    UsageCase{"ErrorCodeBeyond32Bits", {"error", "2147483648"}, "error needs one CODE"},
    UsageCase{"ScriptMissing", {"--port", "{PORT}", "script", "{DIR}/absent.apdu"}, "absent.apdu': No such file or directory"},
    UsageCase{"ScriptIsADirectory", {"--port", "{PORT}", "script", "{DIR}"}, "': Is a directory"},
    // A good line after a bad one is not sent: it is named as not sent.
    UsageCase{"ScriptBadLine", {"--port", "{PORT}", "script", "{DIR}/case.apdu"}, "case.apdu: line 2: bad APDU", "# a bad one first\n00A4000002 3F\n\n00A4000002 3F00\n", 2},
    UsageCase{"ScriptLcMismatch", {"--port", "{PORT}", "script", "{DIR}/case.apdu"}, "line 2: bad APDU: Lc is 3", "\n00200000 03 1234\n"},
    UsageCase{"ShortPortWithoutValue", {"power-up", "-p"}, "--port needs a value"},
    UsageCase{"ShortSlotAbove255", {"-p", "{PORT}", "-s256", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"UnknownShortOption", {"-p", "{PORT}", "-x", "power-up"}, "unknown option '-x'"},
    UsageCase{"UnknownLanguage", {"-p", "{PORT}", "--lang", "fr", "power-up"}, "--lang must be zh, en or both, not 'fr'"},
    UsageCase{"TimeoutZero", {"-p", "{PORT}", "--timeout", "0", "power-up"}, "--timeout must be a number of seconds above 0, at most 86400 (such as 5 or 0.5), not '0'"},
    UsageCase{"TimeoutNegative", {"-p", "{PORT}", "--timeout=-1", "power-up"}, "not '-1'"},
    UsageCase{"TimeoutAboveADay", {"-p", "{PORT}", "--timeout", "86400.001", "power-up"}, "not '86400.001'"},
    UsageCase{"TimeoutNotANumber", {"-p", "{PORT}", "--timeout", "5s", "power-up"}, "not '5s'"},
    UsageCase{"TimeoutWithoutValue", {"-p", "{PORT}", "power-up", "--timeout"}, "--timeout needs a value"},
    UsageCase{"ArgumentToPorts", {"ports", "/dev"}, "ports takes no argument"},
    UsageCase{"ScriptOfTwoFiles", {"-p", "{PORT}", "script", "a", "b"}, "script needs exactly one FILE (- for standard input)"},
    UsageCase{"ScriptUnknownStep", {"-p", "{PORT}", "script", "{DIR}/case.apdu"}, "line 1: unknown step 'select'", "select\npower-up\n", 2},
    // What the script holds reaches the terminal escaped.
    UsageCase{"ScriptWithControlCharacters", {"-p", "{PORT}", "script", "{DIR}/case.apdu"}, "line 1: unknown step 'select\\x1B]0;x\\x07'", "select\x1B]0;x\x07\n"},
    // So does what the command line holds, whichever part of it is quoted.
    UsageCase{"UnknownCommandWithControlCharacters", {"-p", "{PORT}", "\x1B]0;x\x07reset"}, "unknown command '\\x1B]0;x\\x07reset'"},
    UsageCase{"UnknownOptionWithControlCharacters", {"-p", "{PORT}", "--\x1B[2J", "power-up"}, "unknown option '--\\x1B[2J'"},
    UsageCase{"LanguageWithControlCharacters", {"-p", "{PORT}", "--lang=\x1B" "c", "power-up"}, "--lang must be zh, en or both, not '\\x1Bc'"},
    UsageCase{"SlotWithControlCharacters", {"-p", "{PORT}", "-s", "1\r\x1B[A", "power-up"}, "not '1\\x0D\\x1B[A'"},
    UsageCase{"ArgumentWithAC1Control", {"-p", "{PORT}", "power-down", "\xC2\x9B" "2J\x9B" "c"}, "got '\\xC2\\x9B2J\\x9Bc'"},
    UsageCase{"ScriptNamedWithControlCharacters", {"-p", "{PORT}", "script", "{DIR}/\x1B]0;x\x07.apdu"}, "/\\x1B]0;x\\x07.apdu': No such file or directory"},
    UsageCase{"BadLineOfAScriptNamedWithControlCharacters", {"-p", "{PORT}", "script", "{DIR}/\x1B[2J"}, "/\\x1B[2J: line 1: unknown step 'select'", "select\n", 1, "\x1B[2J"},
    UsageCase{"ScriptBadExpectedStatus", {"-p", "{PORT}", "script", "{DIR}/case.apdu"}, "line 1: the expected status word '9O00'", "00A4000002 3F00 = 9O00\npower-up\n", 2},
    // Every bad line is named, each on a line of its own; the good one after them is not sent.
    UsageCase{"ScriptEveryBadLine", {"-p", "{PORT}", "script", "{DIR}/case.apdu"}, "case.apdu: line 1: unknown step 'powerup'", "powerup\n00A4000002 3F00\n00A400\n00A4000002 3F00 = 90XXX\nreset = \n", 5}),
    testsupport::RowName());
// clang-format on

TEST(ClientHelp, ShowsEveryCommandWithAnExample) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"--help"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (const char *example :
         {"vurovod --port /dev/ttyUSB0 power-up", "vurovod --port /dev/ttyUSB0 power-down",
          "vurovod --port /dev/ttyUSB0 apdu 00A4000002 3F00", "vurovod --port /dev/ttyUSB0 script ",
          "vurovod error -11"})
        EXPECT_NE(result.out.find(example), std::string::npos) << example;
}

// No port is needed to read an answer to reset.
TEST(ClientAtr, DecodesEachAnswerAndFailsWhereOneIsNone) {
    kit::TempDir home;
    const kit::Finished good = kit::run(VUROVOD_CLIENT, {"atr", "3B 02 14 50"}, home.path());
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out.rfind("ATR  3B 02 14 50\nTS   3B  direct convention\nT0   02  2 "
                             "historical bytes\nhistorical bytes (2): 14 50\n",
                             0),
              0u)
        << good.out;
    const kit::Finished shifted =
        kit::run(VUROVOD_CLIENT, {"atr", "3B021450", "9000"}, home.path());
    EXPECT_EQ(shifted.exitCode, 1);
    EXPECT_NE(shifted.out.find("\n\nATR  90 00\nnot an answer to reset: TS is 90, not 3B or 3F\n"),
              std::string::npos)
        << shifted.out;
}

TEST(ClientAtr, JsonGivesOneObjectForEachAnswer) {
    kit::TempDir home;
    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"--json", "atr", "3B021450", "3B0214"}, home.path());
    EXPECT_EQ(result.exitCode, 1);
    const size_t newline = result.out.find('\n');
    ASSERT_NE(newline, std::string::npos) << result.out;
    EXPECT_EQ(result.out.rfind("{\"atr\":\"3B021450\",\"verdict\":\"ok\",\"protocols\":[\"T=0\"],"
                               "\"historical\":\"1450\",\"tck\":\"absent\",\"decoded\":[\"TS   3B  "
                               "direct convention\",",
                               0),
              0u)
        << result.out;
    EXPECT_EQ(result.out.substr(newline + 1)
                  .rfind("{\"atr\":\"3B0214\",\"verdict\":\"bytes-missing\"", 0),
              0u)
        << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.out.find('\n', newline + 1), result.out.size() - 1);
}

TEST(ClientError, ShowsTheTextInUtf8) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"error", "-11"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "result -11  [-11]IC卡通讯包校验和不正确  IC card packet checksum wrong\n");
}

TEST(ClientError, ExplainsSuccessAndTheStatusWordCodes) {
    kit::TempDir home;
    EXPECT_EQ(kit::run(VUROVOD_CLIENT, {"error", "0"}, home.path()).out, "result 0  success\n");
    const kit::Finished listed = kit::run(VUROVOD_CLIENT, {"error", "231"}, home.path());
    EXPECT_EQ(listed.out.rfind("result 231  a listed status word other than success", 0), 0u)
        << listed.out;
    EXPECT_NE(listed.out.find("comes with the status word that produced it"), std::string::npos);
    const kit::Finished chinese =
        kit::run(VUROVOD_CLIENT, {"--lang", "zh", "error", "-2"}, home.path());
    EXPECT_EQ(chinese.out, "result -2  [-2]接收数据超时\n");
    const kit::Finished english =
        kit::run(VUROVOD_CLIENT, {"--lang=en", "error", "-2"}, home.path());
    EXPECT_EQ(english.out, "result -2  receiving data timed out\n");
}

struct ExplainCase {
    const char *name;
    std::vector<std::string> args;
    const char *out;
};

std::ostream &operator<<(std::ostream &out, const ExplainCase &c) {
    return out << c.name;
}

class ClientExplains : public ::testing::TestWithParam<ExplainCase> {};

TEST_P(ClientExplains, WhatACodeOrAStatusWordMeans) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_CLIENT, GetParam().args, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().out);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, ClientExplains, ::testing::Values(
    // -3 is the reader breaking off, whatever the library's text says.
    ExplainCase{"ReaderBrokeOff", {"--lang", "en", "error", "-3"}, "result -3  the reader broke off its reply (it sent EOT or NUL)\n"},
    // Four hex digits are a status word: the code it gives, the library's text
    // after such a reply and what the word means.
    ExplainCase{"ListedStatusWord", {"error", "6A82"}, "SW 6A82  result 231  [6A82]未找到文件  file not found\n"},
    ExplainCase{"StatusWordInLowerCase", {"--lang", "en", "error", "6a82"}, "SW 6A82  result 231  file not found\n"},
    ExplainCase{"Success", {"error", "9000"}, "SW 9000  result 0  success\n"},
    ExplainCase{"UnlistedStatusWord", {"error", "6C10"}, "SW 6C10  result -10  [6C10]未知错误  wrong Le field; 16 bytes are available: send the command again with that Le\n"},
    // JSON has text and meaning as strings in every case, "" where there is none.
    ExplainCase{"JsonSuccess", {"--json", "error", "0"}, "{\"command\":\"error\",\"result\":0,\"text\":\"\",\"meaning\":\"success\"}\n"},
    ExplainCase{"JsonEnglishOnly", {"--json", "--lang", "en", "error", "-11"}, "{\"command\":\"error\",\"result\":-11,\"text\":\"\",\"meaning\":\"IC card packet checksum wrong\"}\n"},
    ExplainCase{"JsonChineseOnly", {"--json", "--lang", "zh", "error", "-2"}, "{\"command\":\"error\",\"result\":-2,\"text\":\"[-2]接收数据超时\",\"meaning\":\"\"}\n"},
    ExplainCase{"JsonStatusWord", {"--json", "error", "6A82"}, "{\"command\":\"error\",\"sw\":\"6A82\",\"result\":231,\"text\":\"[6A82]未找到文件\",\"meaning\":\"file not found\"}\n"}),
    testsupport::RowName());
// clang-format on

TEST(ClientVersion, NamesTheProgramAndItsVersion) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"--version"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("vurovod ", 0), 0u);
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
}

// With --json: an object for each port, or the problem that there is none.
TEST(ClientPorts, ListsAsJsonWithJson) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"--json", "ports"}, home.path());
    if (result.exitCode == 1) {
        EXPECT_EQ(result.out, "{\"problem\":\"no serial port found\"}\n");
        return;
    }
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("{\"command\":\"ports\",\"port\":\"/dev/", 0), 0u) << line;
}

// Whatever this machine has: device paths, or a plain statement that there are none.
TEST(ClientPorts, ListsDevicePathsOrSaysThereAreNone) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"ports"}, home.path());
    if (result.exitCode == 1) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "vurovod: no serial port found\n");
        return;
    }
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
}

// A port the client cannot use is named, with its cause, before the library
// is called: exit status 3 and nothing on the line or in the trace.
struct PortProblemCase {
    const char *name;
    std::string (*port)(const kit::TempDir &dir); // made in dir
    const char *problem;                          // the case in the table
};

std::ostream &operator<<(std::ostream &out, const PortProblemCase &c) {
    return out << c.name;
}

class ClientPortProblem : public ::testing::TestWithParam<PortProblemCase> {};

TEST_P(ClientPortProblem, IsNamedAndNothingIsSent) {
    kit::TempDir dir;
    const std::string port = GetParam().port(dir);
    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"--port", port, "apdu", "00A4000002 3F00"}, dir.path());
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    // The port's name is shown, not obeyed.
    EXPECT_EQ(result.err,
              "vurovod: " +
                  portproblems::message(GetParam().problem, {{"port", escapedText(port)}}) + "\n");
    EXPECT_FALSE(std::ifstream(dir.path() + "/VUROVOD.log").good()) << "the library was called";
}

TEST_P(ClientPortProblem, IsOneJsonObjectWithJson) {
    kit::TempDir dir;
    const std::string port = GetParam().port(dir);
    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"--json", "--port", port, "apdu", "00A4000002 3F00"}, dir.path());
    EXPECT_EQ(result.exitCode, 3);
    const std::vector<std::string> problems = jsonProblems(result.out, dir);
    ASSERT_EQ(problems.size(), 1u) << result.out;
    EXPECT_EQ(problems[0].substr(0, problems[0].find('\t')), "problem");
    EXPECT_EQ(escapedText(problems[0].substr(problems[0].find('\t') + 1)),
              portproblems::message(GetParam().problem, {{"port", escapedText(port)}}))
        << result.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, ClientPortProblem, ::testing::Values(
    PortProblemCase{"NoSuchDevice", [](const kit::TempDir &dir) { return dir.path() + "/ttyUSB7"; },
                    "missing"},
    // The emulator's port is a pseudo-terminal, which vurovod ports does not list.
    PortProblemCase{"NoSuchPseudoTerminal", [](const kit::TempDir &) { return std::string("/dev/pts/999999"); },
                    "missing-pseudo-terminal"},
    PortProblemCase{"RegularFile", [](const kit::TempDir &dir) { return dir.write("ttyUSB0", "AT\r"); },
                    "regular-file"},
    PortProblemCase{"Directory", [](const kit::TempDir &dir) { return dir.path(); },
                    "directory"},
    PortProblemCase{"Fifo", [](const kit::TempDir &dir) {
                        const std::string path = dir.path() + "/fifo";
                        return mkfifo(path.c_str(), 0600) == 0 ? path : std::string("mkfifo failed"); },
                    "fifo"},
    PortProblemCase{"ControllingTerminal", [](const kit::TempDir &) { return std::string("/dev/tty"); },
                    "own-terminal"},
    // Every program that made a pseudo-terminal has the multiplexer open: none is named.
    PortProblemCase{"PseudoTerminalMultiplexer", [](const kit::TempDir &) { return std::string("/dev/ptmx"); },
                    "multiplexer"},
    PortProblemCase{"CharacterDeviceNotATerminal", [](const kit::TempDir &) { return std::string("/dev/null"); },
                    "not-a-terminal"},
    PortProblemCase{"NoSuchDeviceNamedWithControlCharacters", [](const kit::TempDir &dir) { return dir.path() + "/tty\x1B]0;x\x07"; },
                    "missing"},
    PortProblemCase{"RegularFileNamedWithControlCharacters", [](const kit::TempDir &dir) { return dir.write("\x1B[2J\x1B" "c", "AT\r"); },
                    "regular-file"}),
    testsupport::RowName());
// clang-format on

// The terminal the client runs in is not taken for the reader's port: it
// would lose its line editing and Ctrl-C.
TEST(ClientPortProblem, OwnTerminalIsRefused) {
    kit::TempDir home;
    kit::OnTerminal client(VUROVOD_CLIENT, {"-p", "/dev/stderr", "power-up"}, home.path(), {});
    const std::string refused =
        "vurovod: " + portproblems::message("own-terminal", {{"port", "/dev/stderr"}}) + "\n";
    EXPECT_EQ(client.errorsUntil(refused, 10000), refused);
    EXPECT_EQ(client.finish(10000).exitCode, 3);
}

TEST(ClientPortProblem, PortHeldByAnotherProgramIsNamedWithItsHolder) {
    WatchedPort port;
    ASSERT_TRUE(port.ready());
    kit::TempDir home;
    // Held as the library holds a port: an exclusive lock on an open descriptor.
    const int holder = open(port.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"-p", port.path(), "power-up"}, home.path());
    close(holder);

    EXPECT_EQ(result.exitCode, 3);
    const std::string self = "pid " + std::to_string(getpid()) + " (" + ownName() + ")";
    EXPECT_EQ(result.err,
              "vurovod: " +
                  portproblems::message("held", {{"port", port.path()}, {"holder", self}}) + "\n");
    EXPECT_EQ(port.received(), "");
}

// With another program reading the port as well and a third holding its lock,
// the one named is the holder of the lock.
TEST(ClientPortProblem, PortHeldByAnotherProgramNamesTheLockHolder) {
    WatchedPort port;
    ASSERT_TRUE(port.ready());
    kit::TempDir home;
    const PortHolder reader(port.path(), false);
    const PortHolder holder(port.path(), true);
    ASSERT_TRUE(reader.ready() && holder.ready());

    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"-p", port.path(), "power-up"}, home.path());

    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "vurovod: " +
                              portproblems::message("held-and-open", {{"port", port.path()},
                                                                      {"holder", holder.name()}}) +
                              "\n");
    EXPECT_EQ(port.received(), "");
}

// A program that has the port open without a lock (cat, a terminal program, a
// logger) would take the replies: it is named and nothing is sent.
TEST(ClientPortProblem, AnotherProgramWithThePortOpenIsNamedAndNothingIsSent) {
    WatchedPort port;
    ASSERT_TRUE(port.ready());
    kit::TempDir home;
    const PortHolder reader(port.path(), false);
    const PortHolder another(port.path(), false);
    ASSERT_TRUE(reader.ready() && another.ready());
    std::vector<std::string> names = {reader.name(), another.name()};
    std::sort(names.begin(), names.end());

    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"-p", port.path(), "apdu", "00A4000002 3F00"}, home.path());

    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "vurovod: " +
                  portproblems::message(
                      "open", {{"port", port.path()}, {"openers", names[0] + ", " + names[1]}}) +
                  "\n");
    EXPECT_EQ(port.received(), "");
    EXPECT_FALSE(std::ifstream(home.path() + "/VUROVOD.log").good()) << "the library was called";
}

// What unlock says of a port is shown, not obeyed, on standard output as on
// standard error.
TEST(ClientUnlock, NamesThePortEscaped) {
    WatchedPort port;
    ASSERT_TRUE(port.ready());
    kit::TempDir home;
    const std::string named = home.path() + "/reader\x1B]0;x\x07";
    ASSERT_EQ(symlink(port.path().c_str(), named.c_str()), 0);

    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"unlock", named}, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              home.path() + "/reader\\x1B]0;x\\x07 is not exclusive: nothing to clear\n");

    const kit::Finished missing = kit::run(VUROVOD_CLIENT, {"unlock", named + "\x9B"}, home.path());
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err,
              "vurovod: no such device: " + home.path() + "/reader\\x1B]0;x\\x07\\x9B\n");
}

// The port belongs to a group, as /dev/ttyUSB0 belongs to dialout. As root
// every device opens: the port is given to dialout and the client runs as
// another user, from copies of it and the library that user can reach, with
// a home of its own. Otherwise the port is closed even to its owner, the test.
// A group id that no group has, or 0 when none is free below 60000.
gid_t groupWithoutAName() {
    for (gid_t gid = 4242; gid < 60000; ++gid) {
        if (getgrgid(gid) == nullptr)
            return gid;
    }
    return 0;
}

// The port's group, by name: dialout, or one without a name, which is named
// by its number; or, for a pseudo-terminal left to root, its maker.
enum class Denied { NamedGroup, GroupWithoutAName, RootsPseudoTerminal };

class PermissionDenied : public ::testing::TestWithParam<Denied> {};

TEST_P(PermissionDenied, SaysWhatOpensThePort) {
    const bool unnamed = GetParam() == Denied::GroupWithoutAName;
    const bool roots = GetParam() == Denied::RootsPseudoTerminal;
    WatchedPort port;
    ASSERT_TRUE(port.ready());
    kit::TempDir home;
    kit::ReachableCopies copies;
    std::string program = VUROVOD_CLIENT;
    std::vector<std::string> args = {"-p", port.path(), "power-up"};
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root and setpriv (util-linux) is missing to run as "
                            "another user";
        const group *dialout = getgrnam("dialout");
        if (dialout == nullptr && !unnamed && !roots)
            GTEST_SKIP() << "running as root and there is no dialout group to give the port to";
        const gid_t gid = roots ? 0 : unnamed ? groupWithoutAName() : dialout->gr_gid;
        ASSERT_TRUE(roots || gid != 0) << "no group id without a name below 60000";
        const std::string closed = copies.closedAbove();
        if (!closed.empty())
            GTEST_SKIP() << "other users cannot pass " << closed
                         << " to run the client: set TMPDIR to a folder they can reach";
        ASSERT_EQ(chown(port.path().c_str(), 0, gid), 0);
        ASSERT_EQ(chmod(port.path().c_str(), roots ? 0620 : 0660), 0);
        const testsupport::OtherUser other = testsupport::anotherUser();
        ASSERT_EQ(chown(home.path().c_str(), other.uid, other.gid), 0);
        // The loader takes the library from the copies' folder: the client's
        // RUNPATH names the build tree.
        args.insert(args.begin(),
                    {"--reuid=" + std::to_string(other.uid), "--regid=" + std::to_string(other.gid),
                     "--clear-groups", "/usr/bin/env", "LD_LIBRARY_PATH=" + copies.path(),
                     copies.add(VUROVOD_CLIENT, "vurovod")});
        copies.add(VUROVOD_LIBRARY, VUROVOD_LIBRARY_SONAME);
        program = "/usr/bin/setpriv";
    } else if (unnamed || roots) {
        GTEST_SKIP() << "giving the port to root or to a group without a name needs root";
    } else {
        ASSERT_EQ(chmod(port.path().c_str(), 0), 0);
    }
    struct stat info;
    ASSERT_EQ(stat(port.path().c_str(), &info), 0);
    const group *owner = getgrgid(info.st_gid);
    ASSERT_EQ(owner == nullptr, unnamed);
    const std::string name = unnamed ? std::to_string(info.st_gid) : owner->gr_name;
    const std::string problem = roots ? "permission-pseudo-terminal" : "permission-group";

    const kit::Finished result = kit::run(program, args, home.path());

    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.err,
              "vurovod: " +
                  portproblems::message(
                      problem, {{"port", port.path()}, {"group", name}, {"owner", "root"}}) +
                  "\n");
    EXPECT_EQ(port.received(), "");
}

std::string deniedName(const ::testing::TestParamInfo<Denied> &info) {
    static const char *const names[] = {"NamedGroup", "GroupWithoutAName", "RootsPseudoTerminal"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(ClientPortProblem, PermissionDenied,
                         ::testing::Values(Denied::NamedGroup, Denied::GroupWithoutAName,
                                           Denied::RootsPseudoTerminal),
                         deniedName);

// Every case of the table that the client says has its test above.
TEST(ClientPortProblem, EveryCaseOfTheTableIsTested) {
    const std::set<std::string> tested = {
        "missing",
        "missing-pseudo-terminal",
        "regular-file",
        "directory",
        "fifo",
        "own-terminal",
        "multiplexer",
        "not-a-terminal",
        "held",
        "held-and-open",
        "open",
        "permission-root-only",
        "permission-pseudo-terminal",
        "permission-group",
        "left-exclusive", // unlock_test.cpp
    };
    EXPECT_EQ(portproblems::clientCases(), tested);
}

} // namespace
