// SPDX-License-Identifier: Apache-2.0
// vurovod trace: the library's trace read back as exchanges, from a trace
// holding every kind of entry and from the traces the emulator's faults
// leave.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "support.h"
#include "temp_dir.h"

namespace {

// Entries as the library writes them, CR LF and all: a power-up, a VERIFY
// with its PIN starred, a SELECT that got no reply, one whose reply was
// refused, a line of another program's, and a READ BINARY torn before its
// status entry.
const char traceText[] = "\x02"
                         "02E100E3\x03 \r\n Send Data len = 10 \r\n"
                         "\x02"
                         "0690003B021450EB\x03 \r\n Receive data len = 18 \r\n"
                         "rec over\r\nreadersw= 0 sw1=90 sw2=0 \r\n"
                         "\x02"
                         "0BE3000020000003******00**\x03 \r\n Send Data len = 28 \r\n"
                         "\x02"
                         "029000**\x03 \r\n Receive data len = 10 \r\n"
                         "rec over\r\nreadersw= 0 sw1=90 sw2=0 \r\n"
                         "\x02"
                         "0AE30000A40000023F000070\x03 \r\n Send Data len = 26 \r\n"
                         "\x02"
                         "0AE30000A40000026666004F\x03 \r\n Send Data len = 26 \r\n"
                         "\x02"
                         "026A8200\\x1B\x03 \r\n Receive data len = 12 \r\n"
                         "logger: started\r\n"
                         "\x02"
                         "08E30000B0000000104B\x03 \r\n Send Data len = 22 \r\n"
                         "\x02"
                         "026A82EA\x03 \r\n Receive data len = 10 \r\n"
                         "rec over\r\n";

// GoogleTest builds a fresh fixture for each test, so every test gets a temp directory of its own.
// The trace file is written only when trace() is called; tests that need another file, or none,
// call kit::run directly.
class ClientTrace : public ::testing::Test {
  protected:
    kit::Finished trace(std::vector<std::string> args) {
        // The command goes in front and the file path last, so the options a test passes land
        // between them: {"--kind", "power-up"} becomes trace --kind power-up DIR/VUROVOD.log.
        args.insert(args.begin(), "trace");
        args.push_back(dir.write("VUROVOD.log", traceText));
        return kit::run(VUROVOD_CLIENT, args, dir.path());
    }
    kit::TempDir dir;
};

TEST_F(ClientTrace, ReadsEveryEntryBackAsExchangesAndNamesTheLinesThatAreNone) {
    const kit::Finished result = trace({});
    // The refused, missing and torn replies belong to the recorded session. Reading them back
    // still succeeds, so the exit status is 0.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "line 1  power-up\n"
              "  > LEN 02  E1 power up  data 00  CHK E3\n"
              "  < LEN 06  SW 90 00  data 3B 02 14 50  CHK EB\n"
              "  SW 9000  success\n"
              "line 7  apdu\n"
              "  > LEN 0B  E3 card command  slot 00  CLA 00 INS 20 P1 00 P2 00  Lc 03  data ** ** "
              "**  Le 00  CHK **\n"
              "  < LEN 02  SW 90 00  CHK **\n"
              "  SW 9000  success\n"
              "line 13  apdu\n"
              "  > LEN 0A  E3 card command  slot 00  CLA 00 INS A4 P1 00 P2 00  Lc 02  data 3F "
              "00  Le 00  CHK 70\n"
              "  < no reply: the reader did not answer in time, or broke off (result -2 or -3)\n"
              "line 15  apdu\n"
              "  > LEN 0A  E3 card command  slot 00  CLA 00 INS A4 P1 00 P2 00  Lc 02  data 66 "
              "66  Le 00  CHK 4F\n"
              "  < STX 026A8200\\x1B ETX  refused: the check byte or the length is wrong (result "
              "-11 or -12)\n"
              "line 19  skipped: no entry of the library's: logger: started\n"
              "line 20  apdu\n"
              "  > LEN 08  E3 card command  slot 00  CLA 00 INS B0 P1 00 P2 00  Lc 00  Le 10  "
              "CHK 4B\n"
              "  < LEN 02  SW 6A 82  CHK EA\n"
              "  no status entry: the trace ends, or the entry was torn\n");
}

// One row of the filter test: the options put after "trace" and the exchanges that must remain, in
// file order. An empty list means that nothing may be shown, which still has to exit with 0.
struct FilterCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> lines; // the exchanges shown, by their first line
};

// Takes trace() and its sample file from ClientTrace, and adds only the parameter.
class ClientTraceFilter : public ClientTrace, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ClientTraceFilter, ShowsOnlyTheExchangesAskedFor) {
    const kit::Finished result = trace(GetParam().args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> shown;
    // Collects the headings. The search position is assigned inside the condition, and the ++at,
    // which also runs after a continue, steps past the last match so that the same one is not
    // found again.
    for (size_t at = 0; (at = result.out.find("line ", at)) != std::string::npos; ++at) {
        // Only a match at the start of an output line is a heading; "line " inside other text is
        // passed over. The test for 0 comes first because there is no character before the first
        // one.
        if (at != 0 && result.out[at - 1] != '\n')
            continue;
        // If the heading is the last text and has no newline, the count is huge and substr stops
        // at the end of the string.
        const std::string head = result.out.substr(at, result.out.find('\n', at) - at);
        if (head.find("skipped") == std::string::npos)
            shown.push_back(head.substr(0, head.find("  ")));
    }
    // Compares order and number too, so an exchange shown twice or out of turn fails.
    EXPECT_EQ(shown, GetParam().lines) << result.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, ClientTraceFilter, ::testing::Values(
    FilterCase{"Everything", {}, {"line 1", "line 7", "line 13", "line 15", "line 20"}},
    FilterCase{"PowerUps", {"--kind", "power-up"}, {"line 1"}},
    FilterCase{"Apdus", {"--kind=apdu"}, {"line 7", "line 13", "line 15", "line 20"}},
    // The torn READ BINARY has no status entry: a status word filter leaves it out.
    FilterCase{"StatusWord", {"--sw", "90XX"}, {"line 1", "line 7"}},
    FilterCase{"Failed", {"--failed"}, {"line 13", "line 15", "line 20"}},
    FilterCase{"FailedApdusWithoutAStatus", {"--failed", "--kind", "apdu", "--sw", "6AXX"}, {}}),
    testsupport::RowName());
// clang-format on

TEST_F(ClientTrace, JsonGivesOneObjectALine) {
    const kit::Finished result = trace({"--json", "--kind", "apdu"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"line\":7,\"kind\":\"apdu\",\"command\":\"0BE3000020000003******00**\","
              "\"slot\":\"00\",\"apdu\":\"0020000003******00\",\"reply\":\"accepted\","
              "\"answer\":\"029000**\",\"data\":\"\",\"sw\":\"9000\",\"meaning\":\"success\"}\n"
              "{\"line\":13,\"kind\":\"apdu\",\"command\":\"0AE30000A40000023F000070\","
              "\"slot\":\"00\",\"apdu\":\"00A40000023F0000\",\"reply\":\"none\",\"sw\":null}\n"
              "{\"line\":15,\"kind\":\"apdu\",\"command\":\"0AE30000A40000026666004F\","
              "\"slot\":\"00\",\"apdu\":\"00A4000002666600\",\"reply\":\"refused\","
              "\"reply_text\":\"\\u0002026A8200\\\\x1B\\u0003\",\"sw\":null}\n"
              "{\"line\":19,\"skipped\":\"logger: started\"}\n"
              "{\"line\":20,\"kind\":\"apdu\",\"command\":\"08E30000B0000000104B\","
              "\"slot\":\"00\",\"apdu\":\"00B000000010\",\"reply\":\"accepted\","
              "\"answer\":\"026A82EA\",\"data\":\"\",\"sw\":null}\n");
}

// A misplaced option is a bad command line and exits with 2, unlike a trace that cannot be opened,
// which exits with 1.
TEST_F(ClientTrace, AFilterOutsideTraceIsRefused) {
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"--failed", "error", "231"}, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("--kind, --sw and --failed apply to trace only"), std::string::npos)
        << result.err;
}

TEST_F(ClientTrace, AMissingTraceIsNamed) {
    // Calls the client directly, because trace() would create the file that has to be absent.
    const kit::Finished result =
        kit::run(VUROVOD_CLIENT, {"trace", dir.path() + "/absent.log"}, dir.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("absent.log': No such file or directory"), std::string::npos)
        << result.err;
}

// The library's own trace, in the home, after the emulator spoilt replies:
// what each fault left is read back as what it was.
struct FaultCase {
    const char *name;
    // Passed to the emulator as the value of --fault.
    const char *fault;
    // Text that must appear somewhere in the trace read back, not the whole output.
    const char *shown;
};

// Not built on ClientTrace: the trace here has to come from the library itself, not from
// traceText.
class ClientTraceOfAFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ClientTraceOfAFault, IsReadBackAsWhatHappened) {
    kit::TempDir home;
    {
        // The inner block ends the emulator's life before the trace is read, while home outlives
        // both and keeps the file.
        const kit::Emulator reader(VUROVOD_SIM, {"--fault", GetParam().fault}, home.path());
        // The result is dropped on purpose: a spoilt reply may make the command fail, and only the
        // trace it leaves matters here.
        kit::run(VUROVOD_CLIENT, {"--port", reader.port(), "apdu", "00A4000002 3F00"}, home.path());
    }
    // With no file named, the client reads the library's trace in its home.
    const kit::Finished result = kit::run(VUROVOD_CLIENT, {"trace"}, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: the command
    // must be read back whole, whatever happened to its reply.
    EXPECT_EQ(
        result.out.rfind("line 1  apdu\n  > LEN 0A  E3 card command  slot 00  CLA 00 INS A4", 0),
        0u)
        << result.out;
    EXPECT_NE(result.out.find(GetParam().shown), std::string::npos) << result.out;
    // A spoilt reply must still be recognised as part of its exchange, not passed over as a
    // foreign line.
    EXPECT_EQ(result.out.find("skipped"), std::string::npos) << result.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, ClientTraceOfAFault, ::testing::Values(
    FaultCase{"BadCheckByte", "bad-check", "refused: the check byte or the length is wrong"},
    FaultCase{"WrongLength", "wrong-len", "refused: the check byte or the length is wrong"},
    FaultCase{"BrokenOff", "eot", "no reply: the reader did not answer in time, or broke off"},
    // Noise before STX does not reach the trace: the reply is whole (the card
    // was never powered).
    FaultCase{"Noise", "noise", "  < LEN 02  SW 60 06  CHK 64\n  SW 6006  card not powered\n"}),
    testsupport::RowName());
// clang-format on

} // namespace

namespace {

// A session recorded by the library's trace, the emulator's cards answering,
// then replayed from that trace alone: the client says byte for byte what it
// said the first time, a spoilt reply and a random challenge included.
TEST(EmulatorReplay, ARecordedSessionReplaysToTheSameClientOutput) {
    const std::vector<std::vector<std::string>> session = {
        {"power-up"},           {"apdu", "00A4000002 3F00"}, {"apdu", "00200000 03 123456"},
        {"apdu", "0084000008"}, {"apdu", "00A4000002 6666"}, {"apdu", "00A4000002 1001"},
        {"power-down"}};
    // Runs the session with one client process for each command and joins exit status, output and
    // errors into one string. The fault is set just before the command with index spoilt; an index
    // past the end or an empty fifo means no fault.
    auto run = [&](const kit::Emulator &reader, const kit::TempDir &home, size_t spoilt,
                   const std::string &fifo) {
        std::string said;
        for (size_t i = 0; i < session.size(); ++i) {
            if (i == spoilt && !fifo.empty()) {
                // The stream closes at the end of this block, which flushes the line before the
                // client starts.
                std::ofstream control(fifo);
                control << "fault bad-check\n";
            }
            std::vector<std::string> args = {"-p", reader.port()};
            args.insert(args.end(), session[i].begin(), session[i].end());
            const kit::Finished result = kit::run(VUROVOD_CLIENT, args, home.path(), 60000);
            said += std::to_string(result.exitCode) + "\n" + result.out + result.err;
        }
        return said;
    };
    kit::TempDir recorded;
    const std::string fifo = recorded.path() + "/control";
    std::string first;
    {
        const kit::Emulator reader(VUROVOD_SIM, {"--control", fifo}, recorded.path());
        // Index 4 is the SELECT of 6666, so its reply is the one spoilt.
        first = run(reader, recorded, 4, fifo);
    }
    kit::TempDir replayed;
    std::string again;
    {
        // The replaying client gets a home of its own, so that its new trace does not mix with the
        // recording being read. The recorded directory must live until this emulator is done.
        const kit::Emulator reader(VUROVOD_SIM, {"--replay", recorded.path() + "/VUROVOD.log"},
                                   replayed.path());
        // session.size() matches no index, so no fault is set: the bad reply has to come out of
        // the recording.
        again = run(reader, replayed, session.size(), "");
    }
    // Shows that the fault really struck. Without it, two undisturbed runs would compare equal and
    // prove nothing about spoilt replies.
    EXPECT_NE(first.find("result -11"), std::string::npos) << first;
    EXPECT_EQ(again, first);
}

TEST(EmulatorReplay, ACommandTheRecordingLacksIsAnswered6F00AndSaid) {
    kit::TempDir home;
    // The recording holds a single exchange, a power-up answered with 3B 02 14 50.
    const std::string trace =
        home.write("recorded.log", "\x02"
                                   "02E100E3\x03 \r\n Send Data len = 10 \r\n"
                                   "\x02"
                                   "0690003B021450EB\x03 \r\n Receive data len = 18 \r\n"
                                   "rec over\r\nreadersw= 0 sw1=90 sw2=0 \r\n");
    // Declared outside the block so that the result can be checked after the emulator is gone.
    kit::Finished read;
    {
        const kit::Emulator reader(VUROVOD_SIM, {"--replay", trace}, home.path());
        // The recorded exchange is still answered, so the 6F00 below comes from the missing
        // command and not from a replay that failed to load.
        EXPECT_EQ(kit::run(VUROVOD_CLIENT, {"-p", reader.port(), "power-up"}, home.path()).out,
                  "data 3B 02 14 50\nSW 9000  result 0\n");
        read = kit::run(VUROVOD_CLIENT, {"-p", reader.port(), "apdu", "00B0000001"}, home.path());
    }
    EXPECT_EQ(read.exitCode, 1);
    // The prefix stops before the result code, so the test fixes only the status word.
    EXPECT_EQ(read.out.rfind("SW 6F00  result ", 0), 0u) << read.out;
}

TEST(EmulatorReplay, ARecordingWithoutExchangesIsRefusedBeforeAnyLineIsMade) {
    kit::TempDir home;
    // The file is not empty: it holds one line, but none that is an entry of the library's.
    const kit::Finished result = kit::run(
        VUROVOD_SIM, {"--replay", home.write("empty.log", "logger: started\n")}, home.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("holds no exchange to replay"), std::string::npos) << result.err;
}

} // namespace
