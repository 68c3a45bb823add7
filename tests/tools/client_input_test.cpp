// How the client reads an APDU and a script into what it hands the library.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct ApduCase {
    const char *name;
    const char *text;
    Bytes header; // CLA INS P1 P2
    Bytes data;
    unsigned char le;
};

std::ostream &operator<<(std::ostream &out, const ApduCase &c) {
    return out << c.name;
}

class ApduCases : public ::testing::TestWithParam<ApduCase> {};

TEST_P(ApduCases, SplitsByLength) {
    const ApduCase &c = GetParam();
    Apdu apdu;
    std::string error;
    ASSERT_TRUE(parseApdu(c.text, apdu, error)) << error;
    EXPECT_EQ((Bytes{apdu.cla, apdu.ins, apdu.p1, apdu.p2}), c.header);
    EXPECT_EQ(apdu.data, c.data);
    EXPECT_EQ(apdu.le, c.le);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, ApduCases, ::testing::Values(
    ApduCase{"HeaderOnly", "00A40000", {0x00, 0xA4, 0x00, 0x00}, {}, 0x00},
    ApduCase{"LeOnly", "00B0000010", {0x00, 0xB0, 0x00, 0x00}, {}, 0x10},
    ApduCase{"LeOnlyZero", "00B0000000", {0x00, 0xB0, 0x00, 0x00}, {}, 0x00},
    ApduCase{"DataWithoutLe", "00A4000002 3F00", {0x00, 0xA4, 0x00, 0x00}, {0x3F, 0x00}, 0x00},
    ApduCase{"DataAndLe", "00A4040002 3F00 FF", {0x00, 0xA4, 0x04, 0x00}, {0x3F, 0x00}, 0xFF},
    ApduCase{"OneDataByteWithoutLe", "0020000001 AA", {0x00, 0x20, 0x00, 0x00}, {0xAA}, 0x00},
    ApduCase{"LowerCaseAndTabs", "80ca\t9f 7f 00", {0x80, 0xCA, 0x9F, 0x7F}, {}, 0x00},
    ApduCase{"SpacesAround", "  00 84 00 00 08  ", {0x00, 0x84, 0x00, 0x00}, {}, 0x08}),
    [](const ::testing::TestParamInfo<ApduCase> &info) { return std::string(info.param.name); });
// clang-format on

TEST(ApduLimits, TakesFull255DataBytesWithLe) {
    const std::string text = "00D60000FF" + std::string(2 * 255, 'A') + "00";
    Apdu apdu;
    std::string error;
    ASSERT_TRUE(parseApdu(text, apdu, error)) << error;
    EXPECT_EQ(apdu.data, Bytes(255, 0xAA));
}

TEST(Script, SkipsCommentsAndBlankLinesAndKeepsLineNumbers) {
    std::istringstream script("# select the MF\r\n"
                              "\n"
                              "00A4000002 3F00   # trailing comment\r\n"
                              "   \t\n"
                              "00B0000004\n");
    std::vector<ScriptEntry> entries;
    std::string error;
    ASSERT_TRUE(parseScript(script, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, 3);
    EXPECT_EQ(entries[0].apdu.data, (Bytes{0x3F, 0x00}));
    EXPECT_EQ(entries[1].line, 5);
    EXPECT_EQ(entries[1].apdu.le, 0x04);
}

TEST(CommandLine, TakesOptionsAnywhereAndAnApduSpreadOverArguments) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"apdu", "00", "A4", "00", "00", "--slot=0x1F", "--port", "COM3"},
                                 invocation, error))
        << error;
    EXPECT_EQ(invocation.command, Command::Apdu);
    EXPECT_EQ(invocation.port, "COM3");
    EXPECT_EQ(invocation.slot, 0x1F);
    EXPECT_EQ(invocation.apdu.ins, 0xA4);
}

TEST(CommandLine, ErrorNeedsNoPortAndTakesNegativeCodes) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"error", "-2147483648"}, invocation, error)) << error;
    EXPECT_EQ(invocation.command, Command::Error);
    EXPECT_EQ(invocation.code, -2147483647 - 1);
}

TEST(CommandLine, HelpWinsOverEverythingElse) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"--bogus", "frobnicate", "--help"}, invocation, error));
    EXPECT_EQ(invocation.command, Command::Help);
}

} // namespace
