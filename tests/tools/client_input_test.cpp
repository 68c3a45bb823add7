// SPDX-License-Identifier: Apache-2.0
// How the client reads an APDU and a script into what it hands the library.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "shell_words.h"
#include "support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds text to the client's parsers for APDUs, scripts, expected status words, command lines and
// shell lines, then checks the parsed fields and, for bad input, the exact error text. Two tables
// drive parameterised tests, one for APDUs and one for shell lines, with each row's name used in
// the test name. The script tests go through readScript, which sorts a whole script into steps and
// errors; goodScript adds the demand that there be no errors. Changing the wording of an error
// message therefore means changing the strings here too.
struct ApduCase {
    const char *name;
    const char *text;
    Bytes header; // CLA INS P1 P2
    Bytes data;
    unsigned char le;
};

// GoogleTest prints a parameter through this operator when it finds one, so a failure shows the
// row's name instead of a dump of the struct's bytes.
std::ostream &operator<<(std::ostream &out, const ApduCase &c) {
    return out << c.name;
}

// Holds no state; it exists to tie the row type to TEST_P and to the table below.
class ApduCases : public ::testing::TestWithParam<ApduCase> {};

// What the bytes after the four-byte header mean depends on how many there are. A single one is
// Le: 00B0000010 gives le 0x10. In 00A4000002 3F00 the fifth byte is Lc, its two data bytes use up
// the rest, and le stays 0. A zero fifth byte with more behind it starts the extended form: 000002
// AABB 0010 is Lc 2, two data bytes and Le 0x0010. An extended Le of 0x0400 is expected as 0x00,
// its low byte.
TEST_P(ApduCases, SplitsByLength) {
    const ApduCase &c = GetParam();
    Apdu apdu;
    std::string error;
    // A refused APDU ends the test here, as comparing its fields would add nothing but noise to
    // the reported error.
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
    ApduCase{"SpacesAround", "  00 84 00 00 08  ", {0x00, 0x84, 0x00, 0x00}, {}, 0x08},
    ApduCase{"ExtendedLe", "00B00000 000400", {0x00, 0xB0, 0x00, 0x00}, {}, 0x00},
    ApduCase{"ExtendedDataAndLe", "00CA0000 000002 AABB 0010", {0x00, 0xCA, 0x00, 0x00}, {0xAA, 0xBB}, 0x10}),
    testsupport::RowName());
// clang-format on

// The reader's frame counts its length in one byte: 247 data bytes fit, 248
// to 255 do not, though an APDU may carry them.
TEST(ApduLimits, TakesAsManyDataBytesAsOneFrameCarries) {
    // F7 is 247, the largest Lc that fits. Each data byte takes two digits, so 2 * 247 letters
    // make 247 bytes of 0xAA, and the closing 00 is Le.
    const std::string text = "00D60000F7" + std::string(2 * 247, 'A') + "00";
    Apdu apdu;
    std::string error;
    ASSERT_TRUE(parseApdu(text, apdu, error)) << error;
    EXPECT_EQ(apdu.data, Bytes(247, 0xAA));
    // F8 is 248, the first length over the limit, and FF is 255, the largest that a one-byte Lc
    // can state.
    for (const char *lc : {"F8", "FF"}) {
        // The digits are read as hex because the data length and the message both need the number:
        // F8 gives 496 letters and the text "Lc is 248".
        const size_t n = std::stoul(lc, nullptr, 16);
        EXPECT_FALSE(
            parseApdu("00D60000" + std::string(lc) + std::string(2 * n, 'A'), apdu, error));
        EXPECT_EQ(error, "Lc is " + std::to_string(n) +
                             "; a frame to the reader carries at most 247 data bytes "
                             "(--chaining chain or envelope sends more in pieces)");
        // With chaining on they go in pieces.
        EXPECT_TRUE(
            parseApdu("00D60000" + std::string(lc) + std::string(2 * n, 'A'), apdu, error, true))
            << error;
    }
}

// Every line of the script, read as the client reads it.
void readScript(const std::string &text, std::vector<ScriptEntry> &entries,
                std::vector<std::string> &errors) {
    std::istringstream script(text);
    ScriptReader reader(script);
    ScriptEntry entry;
    std::string error;
    ScriptReader::Read read;
    // A bad line does not end the loop: its message is stored and reading goes on until End, so
    // one call can gather several errors. The same entry is handed in for each line and copied
    // into the list when it holds a step.
    while ((read = reader.next(entry, error)) != ScriptReader::Read::End) {
        if (read == ScriptReader::Read::Step)
            entries.push_back(entry);
        else
            errors.push_back(error);
    }
}

std::vector<ScriptEntry> goodScript(const std::string &text) {
    std::vector<ScriptEntry> entries;
    std::vector<std::string> errors;
    readScript(text, entries, errors);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one. Callers check the number of entries
    // themselves before indexing.
    EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
    return entries;
}

TEST(Script, SkipsCommentsAndBlankLinesAndKeepsLineNumbers) {
    const std::vector<ScriptEntry> entries = goodScript("# select the MF\r\n"
                                                        "\n"
                                                        "00A4000002 3F00   # trailing comment\r\n"
                                                        "   \t\n"
                                                        "00B0000004\n");
    // The size is asserted, not merely expected, since the lines below index the vector and would
    // read past its end if a step were missing.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, 3);
    EXPECT_EQ(entries[0].apdu.data, (Bytes{0x3F, 0x00}));
    EXPECT_EQ(entries[1].line, 5);
    EXPECT_EQ(entries[1].apdu.le, 0x04);
}

// The script opens with a UTF-8 byte order mark, which must not become part of the first word. It
// also covers a step in capitals, an expected status word followed by a comment, and an equals
// sign without spaces around it.
TEST(Script, ReadsPowerStepsAndExpectedStatusWords) {
    const std::vector<ScriptEntry> entries = goodScript("\xEF\xBB\xBFpower-up = 9000\n"
                                                        "RESET\n"
                                                        "00A4000002 3F00 = 61xx  # any length\n"
                                                        "00B0000000=6CXX\n"
                                                        "power-down\n");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].step, Step::PowerUp);
    EXPECT_EQ(formatExpectedStatus(entries[0].expected), "9000");
    EXPECT_EQ(entries[1].step, Step::Reset);
    // readScript reuses one entry for the whole script, so this also checks that the 9000 of the
    // line before does not linger on a step that expects nothing.
    EXPECT_FALSE(entries[1].expected.given);
    EXPECT_EQ(entries[2].step, Step::Apdu);
    EXPECT_EQ(entries[2].apdu.data, (Bytes{0x3F, 0x00}));
    // The script says 61xx in small letters; the pattern is written back in capitals.
    EXPECT_EQ(formatExpectedStatus(entries[2].expected), "61XX");
    EXPECT_EQ(formatExpectedStatus(entries[3].expected), "6CXX");
    EXPECT_EQ(entries[4].step, Step::PowerDown);
}

TEST(Script, ReportsEveryBadLine) {
    std::vector<ScriptEntry> entries;
    std::vector<std::string> errors;
    readScript("00A4000002 3F\n"
               "00A4000002 3F00\n"
               "select 3F00\n"
               "00A4000002 3F00 = 90\n"
               "power-up = 9G00\n"
               "= 9000\n",
               entries, errors);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "line 1: bad APDU: Lc is 2 but 1 byte follows it; expected 2 data "
                          "bytes, then an optional Le",
                          "line 3: unknown step 'select 3F00'; a line holds power-up, "
                          "power-down, reset or an APDU in hex",
                          "line 4: the expected status word '90' is not four hex digits (X for "
                          "any, as in 61XX)",
                          "line 5: the expected status word '9G00' has 'G', neither a hex digit "
                          "nor X",
                          "line 6: no command before '='"}));
}

// A line longer than what is kept is bad unless its comment began within
// it; either way the lines after it are read as usual.
TEST(Script, NamesAnOverlongLineAndReadsOnAfterIt) {
    // One character over the limit is the shortest line that must be refused; the limit is 4096,
    // as the message below says, so this is 4097 letters.
    const std::string tooLong(ScriptReader::maxLineKept + 1, 'A');
    const std::string longComment = "00A4000002 3F00 # " + tooLong;
    std::vector<ScriptEntry> entries;
    std::vector<std::string> errors;
    readScript(tooLong + "\n" + longComment + "\n00B0000004\n", entries, errors);
    EXPECT_EQ(errors, (std::vector<std::string>{"line 1: longer than 4096 characters; a line "
                                                "holds one step"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].line, 2);
    EXPECT_EQ(entries[0].apdu.data, (Bytes{0x3F, 0x00}));
    EXPECT_EQ(entries[1].line, 3);
}

// One pattern set against one status word, and whether they should match.
struct MatchCase {
    const char *pattern;
    unsigned char sw1;
    unsigned char sw2;
    bool matches;
};

// X stands for a single hex digit, not a whole byte: 63CX accepts 63 C2 but refuses 63 D2, whose
// third digit is D instead of C.
TEST(ExpectedStatus, MatchesDigitsAndWildcards) {
    const MatchCase cases[] = {{"9000", 0x90, 0x00, true},  {"9000", 0x90, 0x01, false},
                               {"61XX", 0x61, 0x10, true},  {"61XX", 0x62, 0x10, false},
                               {"6CXX", 0x6C, 0xFF, true},  {"63CX", 0x63, 0xC2, true},
                               {"63CX", 0x63, 0xD2, false}, {"XXXX", 0x12, 0x34, true}};
    for (const MatchCase &c : cases) {
        ExpectedStatus expected;
        std::string error;
        ASSERT_TRUE(parseExpectedStatus(c.pattern, expected, error)) << error;
        const unsigned char sw[2] = {c.sw1, c.sw2};
        // The casts make the stream print the bytes as decimal numbers; an unsigned char would
        // come out as a character.
        EXPECT_EQ(statusMatches(expected, sw), c.matches)
            << c.pattern << " against " << int(c.sw1) << " " << int(c.sw2);
    }
}

// The words 00 A4 00 00 must be joined into one APDU, which ends where the options begin. The slot
// is given in hex with an equals sign, the port as a separate argument.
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

// Here the port is glued to its short option, and the lone dash after script must be kept as the
// path, not refused as an option without a name.
TEST(CommandLine, TakesShortFormsAndOutputOptions) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(
        parseCommandLine({"-p/dev/ttyUSB1", "-s", "2", "-v", "--json", "--lang=en", "script", "-"},
                         invocation, error))
        << error;
    EXPECT_EQ(invocation.command, Command::Script);
    EXPECT_EQ(invocation.port, "/dev/ttyUSB1");
    EXPECT_EQ(invocation.slot, 2);
    EXPECT_TRUE(invocation.verbose);
    EXPECT_TRUE(invocation.json);
    EXPECT_EQ(invocation.language, Language::English);
    EXPECT_EQ(invocation.scriptPath, "-");
}

// --timeout in seconds, whole or with a fraction, to the millisecond above.
TEST(CommandLine, TimeoutIsTakenInMilliseconds) {
    // Fractions round up: 0.0001 s is 0.1 ms and becomes 1, and 1.0005 s is 1000.5 ms and becomes
    // 1001. Rounding down would turn the first into 0, the value that means no bound. 007 is plain
    // decimal, and 86400 s still fits in an int as milliseconds.
    const struct {
        const char *given;
        int ms;
    } cases[] = {{"5", 5000},      {"0.5", 500},        {"2.25", 2250}, {"0.0001", 1},
                 {"1.0005", 1001}, {"86400", 86400000}, {"007", 7000},  {"1.", 1000}};
    for (const auto &c : cases) {
        // A fresh object for each row, so that a timeout left from the row before cannot pass for
        // this one's.
        Invocation invocation;
        std::string error;
        ASSERT_TRUE(
            parseCommandLine({"-p", "COM3", "--timeout", c.given, "power-up"}, invocation, error))
            << c.given << ": " << error;
        EXPECT_EQ(invocation.timeoutMs, c.ms) << c.given;
    }
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"-p", "COM3", "power-up"}, invocation, error)) << error;
    EXPECT_EQ(invocation.timeoutMs, 0) << "no bound unless asked";
}

TEST(CommandLine, PortsAndVersionNeedNoPort) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"ports"}, invocation, error)) << error;
    EXPECT_EQ(invocation.command, Command::Ports);
    // --version takes over from the command before it, and with it goes power-up's need for a
    // port.
    ASSERT_TRUE(parseCommandLine({"power-up", "--version"}, invocation, error)) << error;
    EXPECT_EQ(invocation.command, Command::Version);
}

// The argument begins with a dash, yet after error it must be read as a number and not as an
// option. The value is the smallest a 32-bit int can hold, where negating a parsed positive number
// would overflow.
TEST(CommandLine, ErrorNeedsNoPortAndTakesNegativeCodes) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"error", "-2147483648"}, invocation, error)) << error;
    EXPECT_EQ(invocation.command, Command::Error);
    // Written as a subtraction because 2147483648 does not fit in an int, so the plain literal
    // would have a wider type.
    EXPECT_EQ(invocation.code, -2147483647 - 1);
}

// The unknown option and the unknown command both come before --help, so parsing must not give up
// at the first bad word.
TEST(CommandLine, HelpWinsOverEverythingElse) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"--bogus", "frobnicate", "--help"}, invocation, error));
    EXPECT_EQ(invocation.command, Command::Help);
}

// A port and no command is the shell, which main() opens only at a terminal;
// "shell" asks for it anywhere.
TEST(CommandLine, APortAloneIsTheShellAtATerminal) {
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"-p", "/dev/ttyUSB0", "-s", "1"}, invocation, error)) << error;
    EXPECT_EQ(invocation.command, Command::Shell);
    EXPECT_TRUE(invocation.shellImplied);
    // The invocation is reused from the call above, so the implied flag must be set back to false,
    // not merely left alone.
    ASSERT_TRUE(parseCommandLine({"-p", "/dev/ttyUSB0", "shell"}, invocation, error)) << error;
    EXPECT_EQ(invocation.command, Command::Shell);
    EXPECT_FALSE(invocation.shellImplied);
    // The object still holds the port of the previous call; the refusal shows that a port has to
    // be among the arguments of this one.
    EXPECT_FALSE(parseCommandLine({"shell"}, invocation, error));
    EXPECT_EQ(error, "--port PATH is required; try --help");
}

// A line typed at the shell: the command line's words for the steps, an APDU
// alone as a script's line, and the shell's own words; a bad line is refused
// with its reason, and nothing is to be sent for it.
struct ShellLineCase {
    const char *name;
    const char *text;
    // Compared for good lines alone; the rows with an error carry Blank and 0 steps as fillers.
    ShellWord kind;
    // Stays 0 for the shell's own words, such as slot or help, which are recognised by their kind
    // instead.
    size_t steps;
    const char *error; // "" for a good line
};

std::ostream &operator<<(std::ostream &out, const ShellLineCase &c) {
    return out << c.name;
}

class ShellLines : public ::testing::TestWithParam<ShellLineCase> {};

// One line may hold several steps: in power-up apdu 00A4000002 3F00 power-down the APDU takes the
// hex words up to the next step's name, which makes three steps.
TEST_P(ShellLines, AreReadAsTheCommandLineReadsTheirWords) {
    const ShellLineCase &c = GetParam();
    Invocation session;
    // Stands for what was settled when the shell started. A line adds no options to it: the row
    // with --json is refused.
    session.port = "/dev/ttyUSB0";
    ShellLine line;
    std::string error;
    const bool good = parseShellLine(c.text, session, line, error);
    EXPECT_EQ(error, c.error);
    // An empty expected error marks a good line, so the return value and the message must agree:
    // success with no text, or failure with exactly the row's text.
    EXPECT_EQ(good, *c.error == '\0');
    if (good) {
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.steps.size(), c.steps);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Shell, ShellLines, ::testing::Values(
    ShellLineCase{"PowerUp", "power-up", ShellWord::Steps, 1, ""},
    ShellLineCase{"Reset", "reset", ShellWord::Steps, 1, ""},
    ShellLineCase{"ApduWord", "apdu 00A4000002 3F00", ShellWord::Steps, 1, ""},
    ShellLineCase{"ApduAloneWithItsStatusWord", "00A4000002 3F00 = 9000", ShellWord::Steps, 1, ""},
    ShellLineCase{"SeveralSteps", "power-up apdu 00A4000002 3F00 power-down", ShellWord::Steps, 3, ""},
    ShellLineCase{"CommentOnly", "   # nothing", ShellWord::Blank, 0, ""},
    ShellLineCase{"ErrorCode", "error 6A82", ShellWord::Error, 0, ""},
    ShellLineCase{"Slot", "slot 2", ShellWord::Slot, 0, ""},
    ShellLineCase{"Help", "help", ShellWord::Help, 0, ""},
    ShellLineCase{"Exit", "exit", ShellWord::Quit, 0, ""},
    ShellLineCase{"Typo", "pwer-up", ShellWord::Blank, 0,
                  "unknown word 'pwer-up'; help lists the words"},
    ShellLineCase{"TypoBeginningLikeHex", "bogus", ShellWord::Blank, 0,
                  "unknown word 'bogus'; help lists the words"},
    ShellLineCase{"BadDigit", "00A4000002 3G00", ShellWord::Blank, 0,
                  "bad APDU: 'G' at column 13 is not a hex digit"},
    ShellLineCase{"BadApduAfterTheWord", "apdu 00A40", ShellWord::Blank, 0,
                  "bad APDU: odd number of hex digits in '00A40' at column 1; each byte takes two"},
    ShellLineCase{"SlotOutOfRange", "slot 256", ShellWord::Blank, 0,
                  "slot needs one number from 0 to 255"},
    ShellLineCase{"HelpWithAnArgument", "help me", ShellWord::Blank, 0,
                  "help takes no argument, got 'me'"},
    ShellLineCase{"StepWithAnArgument", "power-up 1", ShellWord::Blank, 0,
                  "power-up takes no argument, got '1'"},
    ShellLineCase{"AnOption", "apdu 00B0000004 --json", ShellWord::Blank, 0,
                  "'--json': options are given when the shell starts"}),
    testsupport::RowName());
// clang-format on

} // namespace
