// The client against the emulated reader: one run per command, as a user
// would type it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

const char readyPrefix[] = "reader ready on ";

// Every client run gets the emulator's port and a home of its own for the trace.
class ClientRun : public ::testing::Test {
  protected:
    void SetUp() override {
        reader = std::make_unique<tools::Background>(
            VUROVOD_SIM, std::vector<std::string>{"--slots", "2", "--empty", "1"}, home.path());
        const std::string line = reader->readLine(10000);
        ASSERT_EQ(line.rfind(readyPrefix, 0), 0u) << "emulator said: " << line;
        port = line.substr(sizeof readyPrefix - 1);
    }

    tools::Finished client(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", port});
        return tools::run(VUROVOD_CLIENT, args, home.path());
    }

    tools::TempDir home;
    std::unique_ptr<tools::Background> reader;
    std::string port;
};

TEST_F(ClientRun, PowerUpShowsTheAnswer) {
    const tools::Finished result = client({"power-up"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "data 3B 02 14 50\nSW 9000  result 0\n");
}

TEST_F(ClientRun, PowerUpOfAnEmptySlotShowsTheStatusText) {
    const tools::Finished result = client({"--slot", "1", "power-up"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "result 251  [6000]无卡插入\n");
}

TEST_F(ClientRun, PowerDownSwitchesTheCardOff) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const tools::Finished down = client({"power-down"});
    EXPECT_EQ(down.exitCode, 0) << down.err;
    EXPECT_EQ(down.out, "SW 9000  result 0\n");

    const tools::Finished after = client({"apdu", "00A4000002 3F00"});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_EQ(after.out, "SW 6006  result 227  [6006]卡未上电\n");
}

TEST_F(ClientRun, ApduShowsDataAndStatusWord) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    ASSERT_EQ(client({"apdu", "00 A4 00 00 02 10 01"}).exitCode, 0);

    const tools::Finished read = client({"apdu", "00b0000004"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "data 76 75 72 6F\nSW 9000  result 0\n");

    const tools::Finished missing = client({"apdu", "00A4000002 1234"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "SW 6A82  result 231  [6A82]未找到文件\n");
}

// Select the EF, then a file that is not there, then read the EF.
const char failingScript[] = "# select, miss, read\n"
                             "00A4000002 1001\n"
                             "00A4000002 1234\n"
                             "\n"
                             "00B0000004\n";
const char firstTwoLines[] = "> 00 A4 00 00 02 10 01 00\n"
                             "SW 9000  result 0\n"
                             "> 00 A4 00 00 02 12 34 00\n"
                             "SW 6A82  result 231  [6A82]未找到文件\n";
const char lastLine[] = "> 00 B0 00 00 04\n"
                        "data 76 75 72 6F\n"
                        "SW 9000  result 0\n";

struct ScriptCase {
    const char *name;
    std::vector<std::string> options;
    std::string out;
    std::string err;
};

std::ostream &operator<<(std::ostream &out, const ScriptCase &c) {
    return out << c.name;
}

class ClientScript : public ClientRun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ClientScript, RunsTheLinesInOrderAndExitsOneOnAFailure) {
    const ScriptCase &c = GetParam();
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"script", home.write("run.apdu", failingScript)});
    const tools::Finished result = client(args);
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
    [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

TEST_F(ClientRun, ScriptThatSucceedsExitsZero) {
    ASSERT_EQ(client({"power-up"}).exitCode, 0);
    const tools::Finished result =
        client({"script", home.write("ok.apdu", "00A4000002 3F00\n0020000003 123456\n")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

} // namespace
