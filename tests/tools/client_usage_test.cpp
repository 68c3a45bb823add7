// The client without a reader: bad command lines and scripts are refused
// before the port is touched; texts and a missing port need no reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"

namespace {

// A pseudo-terminal standing in for the reader's port: whatever the client
// writes to the slave side shows up on the master side, which the test holds.
class WatchedPort {
  public:
    WatchedPort() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        path_ = ptsname(master_);
        // Held open so that the line stays up between the client's opens.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~WatchedPort() {
        close(slave_);
        close(master_);
    }
    WatchedPort(const WatchedPort &) = delete;
    WatchedPort &operator=(const WatchedPort &) = delete;

    bool ready() const { return master_ >= 0 && slave_ >= 0; }
    const std::string &path() const { return path_; }

    // Bytes that reached the line, waiting briefly for any still on the way.
    std::string received() {
        std::string bytes;
        pollfd fd = {master_, POLLIN, 0};
        while (poll(&fd, 1, 200) > 0 && (fd.revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

struct UsageCase {
    const char *name;
    std::vector<std::string> args; // {PORT} and {DIR} are filled in
    const char *message;           // part of the one-line error
    const char *script = "";       // written to {DIR}/case.apdu
};

std::ostream &operator<<(std::ostream &out, const UsageCase &c) {
    return out << c.name;
}

std::string longApdu() {
    // Lc FF, 256 data bytes and Le: one data byte more than an APDU carries.
    return "00D60000FF" + std::string(2 * 257, '0');
}

class ClientUsage : public ::testing::TestWithParam<UsageCase> {
  protected:
    tools::TempDir dir;
    WatchedPort port;
};

TEST_P(ClientUsage, RefusesWithOneLineAndSendsNothing) {
    ASSERT_TRUE(port.ready());
    const UsageCase &c = GetParam();
    dir.write("case.apdu", c.script);
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        for (const auto &[mark, value] :
             {std::pair<std::string, std::string>{"{PORT}", port.path()}, {"{DIR}", dir.path()}}) {
            const size_t at = arg.find(mark);
            if (at != std::string::npos)
                arg.replace(at, mark.size(), value);
        }
        args.push_back(arg);
    }

    const tools::Finished result = tools::run(VUROVOD_CLIENT, args, dir.path());

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("vurovod: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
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
    UsageCase{"MoreThan255DataBytes", {"--port", "{PORT}", "apdu", longApdu()}, "at most 255 data bytes"},
    UsageCase{"SlotAbove255", {"--port", "{PORT}", "--slot", "256", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"SlotNegative", {"--port", "{PORT}", "--slot=-1", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"SlotNotANumber", {"--port", "{PORT}", "--slot", "one", "power-up"}, "--slot must be a number from 0 to 255"},
    UsageCase{"MissingPort", {"power-up"}, "--port PATH is required"},
    UsageCase{"PortWithoutValue", {"power-up", "--port"}, "--port needs a value"},
    UsageCase{"MissingCommand", {"--port", "{PORT}"}, "no command given"},
    UsageCase{"UnknownCommand", {"--port", "{PORT}", "reset"}, "unknown command 'reset'"},
    UsageCase{"UnknownOption", {"--port", "{PORT}", "--baud", "9600", "power-up"}, "unknown option '--baud'"},
    UsageCase{"ApduWithoutHex", {"--port", "{PORT}", "apdu"}, "apdu needs the APDU in hex"},
    UsageCase{"ArgumentToPowerUp", {"--port", "{PORT}", "power-up", "now"}, "power-up takes no argument"},
    UsageCase{"KeepGoingOutsideScript", {"--port", "{PORT}", "--keep-going", "power-down"}, "--keep-going applies to script only"},
    UsageCase{"ErrorCodeNotANumber", {"error", "E7"}, "error needs one CODE"},
    UsageCase{"ErrorCodeBeyond32Bits", {"error", "2147483648"}, "error needs one CODE"},
    UsageCase{"ScriptMissing", {"--port", "{PORT}", "script", "{DIR}/absent.apdu"}, "cannot read script"},
    UsageCase{"ScriptIsADirectory", {"--port", "{PORT}", "script", "{DIR}"}, "cannot read script"},
    // The good first line is not sent either: the whole script is checked first.
    UsageCase{"ScriptBadLine", {"--port", "{PORT}", "script", "{DIR}/case.apdu"}, "case.apdu: line 4: bad APDU", "00A4000002 3F00\n\n# then a bad one\n00A4000002 3F\n"},
    UsageCase{"ScriptLcMismatch", {"--port", "{PORT}", "script", "{DIR}/case.apdu"}, "line 2: bad APDU: Lc is 3", "00B0000004\n00200000 03 1234\n"}),
    [](const ::testing::TestParamInfo<UsageCase> &info) { return std::string(info.param.name); });
// clang-format on

TEST(ClientHelp, ShowsEveryCommandWithAnExample) {
    tools::TempDir home;
    const tools::Finished result = tools::run(VUROVOD_CLIENT, {"--help"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (const char *example :
         {"vurovod --port /dev/ttyUSB0 power-up", "vurovod --port /dev/ttyUSB0 power-down",
          "vurovod --port /dev/ttyUSB0 apdu 00A4000002 3F00", "vurovod --port /dev/ttyUSB0 script ",
          "vurovod error -11"})
        EXPECT_NE(result.out.find(example), std::string::npos) << example;
}

TEST(ClientError, ShowsTheTextInUtf8) {
    tools::TempDir home;
    const tools::Finished result = tools::run(VUROVOD_CLIENT, {"error", "-11"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "result -11  [-11]IC卡通讯包校验和不正确\n");
}

TEST(ClientReplyFailure, ShowsTheResultAndItsText) {
    tools::TempDir home;
    const tools::Finished result = tools::run(
        VUROVOD_CLIENT, {"--port", home.path() + "/no-such-port", "power-up"}, home.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "result -2  [-2]接收数据超时\n");
}

} // namespace
