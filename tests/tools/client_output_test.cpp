// SPDX-License-Identifier: Apache-2.0
// What the client shows: the English meanings, the hex dump, JSON strings,
// the frames read back from the trace, and the list of ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "meanings.h"
#include "hex_text.h"
#include "json.h"
#include "terminal_text.h"
#include "trace_path.h"
#include "trace_view.h"
#include "support.h"
#include "port_names.h"

namespace {

// Feeds fixed values to the client's text functions and compares the strings they return; no
// reader or emulator runs. Status words and escapes are tables of rows, each passed to one
// parameterised test. The trace tests build their input with frame() and add the length lines that
// describeTrace reads. The port test builds a small device tree under a temporary root, which
// listPorts takes as its argument.
struct StatusCase {
    const char *name;
    unsigned char sw1;
    unsigned char sw2;
    const char *meaning;
};

// GoogleTest finds this operator through the namespace of StatusCase and prints the row's name
// when a case fails, instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const StatusCase &c) {
    return out << c.name;
}

class StatusWords : public ::testing::TestWithParam<StatusCase> {};

// Some meanings are worked out from SW2: 61 1A gives 26 because 0x1A is 26, 6C 08 gives 8, and 63
// C5 gives 5 tries from the low half of C5. 63 C1 has a text of its own, which must win over that
// general 63 CX form.
TEST_P(StatusWords, HaveTheirEnglishMeaning) {
    const StatusCase &c = GetParam();
    EXPECT_EQ(statusWordMeaning(c.sw1, c.sw2), c.meaning);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, StatusWords, ::testing::Values(
    StatusCase{"Success", 0x90, 0x00, "success"},
    StatusCase{"ReaderRow", 0x6A, 0x82, "file not found"},
    StatusCase{"ReaderRowBeforeIsoRange", 0x63, 0xC1, "one more try left"},
    StatusCase{"NoCardSecondForm", 0x01, 0x00, "no card inserted"},
    StatusCase{"MoreDataCountsTheBytes", 0x61, 0x1A, "26 more response bytes are waiting; GET RESPONSE fetches them"},
    StatusCase{"WrongLeGivesTheLength", 0x6C, 0x08, "wrong Le field; 8 bytes are available: send the command again with that Le"},
    StatusCase{"RetriesLeftFromIso", 0x63, 0xC5, "verification failed, 5 tries left"},
    StatusCase{"InstructionNotSupported", 0x6D, 0x00, "instruction code not supported or invalid"},
    StatusCase{"IsoRangeBySw1", 0x69, 0x99, "command not allowed"},
    // The meaning of the closing row of the library's table, as its text says.
    StatusCase{"NotSuccessAlthough90", 0x90, 0x01, "unknown error"},
    StatusCase{"ClosingRowItself", 0x00, 0x00, "unknown error"}),
    testsupport::RowName());
// clang-format on

TEST(ResultMeanings, SayWhatACodeOnItsOwnMeans) {
    EXPECT_EQ(resultMeaning(0), "success");
    EXPECT_EQ(resultMeaning(-11), "IC card packet checksum wrong");
    EXPECT_EQ(resultMeaning(-1), "error...");
    EXPECT_EQ(resultMeaning(-5), "unknown error..."); // the closing row of the error texts
    // A status-word code names its status words, and says that it comes with one.
    EXPECT_EQ(resultMeaning(251).rfind("no card inserted (SW 0100 or 6000); ", 0), 0u);
    EXPECT_EQ(resultMeaning(231).rfind(
                  "a listed status word other than success (45 give this code); ", 0),
              0u);
    // The closing rows' meanings first: of the status words for -10, of the
    // codes for a positive code no status word gives.
    EXPECT_EQ(resultMeaning(-10).rfind("unknown error; ", 0), 0u);
    EXPECT_EQ(resultMeaning(5).rfind("unknown error...; ", 0), 0u);
    for (int code : {231, 251, 5, -10})
        EXPECT_NE(resultMeaning(code).find("comes with the status word that produced it"),
                  std::string::npos)
            << code;
}

TEST(HexDump, ShowsOffsetsHexAndText) {
    // 21 bytes, so one full row of 16 and a second of 5. The last two are not printable and appear
    // as dots; the short row is padded to keep the text column in line.
    const std::string bytes = "vurovod sample file\x01\x7F";
    const std::string dump =
        formatHexDump(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    EXPECT_EQ(dump, "0000  76 75 72 6F 76 6F 64 20 73 61 6D 70 6C 65 20 66  |vurovod sample f|\n"
                    "0010  69 6C 65 01 7F                                   |ile..|\n");
}

TEST(Json, EscapesQuotesBackslashesAndControlsAndKeepsUtf8) {
    EXPECT_EQ(jsonString("a\"b\\c\n\x01[6A82]未找到文件"),
              "\"a\\\"b\\\\c\\u000A\\u0001[6A82]未找到文件\"");
}

// A port name may hold any byte: JSON on a terminal obeys none of them, and
// stays JSON.
TEST(Json, WritesDeleteAndC1ControlsEscapedAndReplacesWhatIsNotUtf8) {
    EXPECT_EQ(jsonString("\x7F\xC2\x9B"
                         "2J é\x9B\xC0\x9B"),
              "\"\\u007F\\u009B2J é\\uFFFD\\uFFFD\\uFFFD\"");
}

const char stx = '\x02';
const char etx = '\x03';

// Adds only the two end marks. The caller supplies the length and check digits, so a test can
// build a frame with wrong ones.
std::string frame(const std::string &text) {
    return std::string(1, stx) + text + etx;
}

TEST(Frames, DecodesACardCommandAndItsReplyWithTheirLengths) {
    // The check byte is the XOR of the bytes before it, starting with the length: 04^90^00^6F^10 =
    // EB. The lines after the reply must add nothing to the description.
    const std::string traced = frame("0AE30100A40400023F000075") + " \r\n Send Data len = 20 \r\n" +
                               frame("0490006F10EB") + " \r\n Receive data len = 14 \r\n" +
                               "rec over\r\nreadersw= 0 sw1=90 sw2=0 \r\n";
    EXPECT_EQ(describeTrace(traced),
              "> STX 0AE30100A40400023F000075 ETX  (20 bytes)\n"
              "    LEN 0A  E3 card command  slot 01  CLA 00 INS A4 P1 04 P2 00  Lc 02  data 3F 00  "
              "Le 00  CHK 75\n"
              "< STX 0490006F10EB ETX  (14 bytes)\n"
              "    LEN 04  SW 90 00  data 6F 10  CHK EB\n");
}

TEST(Frames, KeepThePinStarredAndSayWhenNoReplyCame) {
    // The check byte is starred along with the PIN, since the XOR of the frame would tell
    // something about the hidden bytes. The length 0B still counts the starred ones.
    const std::string traced = frame("0BE3000020000003******00**") + " \n Send Data len = 28 \n";
    EXPECT_EQ(describeTrace(traced), "> STX 0BE3000020000003******00** ETX  (28 bytes)\n"
                                     "    LEN 0B  E3 card command  slot 00  CLA 00 INS 20 P1 00 "
                                     "P2 00  Lc 03  data ** ** **  Le 00  CHK **\n"
                                     "< (no reply frame)\n");
}

TEST(Frames, SayWhenTheLibraryRefusedTheReply) {
    // 05^90^00^3B^02^14 is B8, but the frame carries B9. The reply is still decoded, with the
    // refusal on a line below it.
    const std::string traced = frame("02E100E3") + " \n Send Data len = 10 \n" +
                               frame("0590003B0214B9") + " \n Receive data len = 16 \n";
    const std::string shown = describeTrace(traced);
    EXPECT_NE(shown.find("    LEN 02  E1 power up  data 00  CHK E3\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("    LEN 05  SW 90 00  data 3B 02 14  CHK B9\n"
                         "    (refused: the check byte or the length is wrong)\n"),
              std::string::npos)
        << shown;
}

// A reply may hold any byte: ESC, BEL and the like are shown, not obeyed.
TEST(Frames, ShowTheReadersControlCharactersEscaped) {
    // The literal is split after \x1B because a hex escape takes in every hex digit that follows,
    // and c90 would become part of it. The decoder cuts the frame into pairs of characters, so ESC
    // and ] together stand where SW1 would be.
    const std::string traced = frame("02E100E3") + " \n Send Data len = 10 \n" +
                               frame("04\x1B]0;x\x07\x1B"
                                     "c90") +
                               " \n Receive data len = 16 \n";
    const std::string shown = describeTrace(traced);
    for (const char control : {'\x1B', '\x07'})
        EXPECT_EQ(shown.find(control), std::string::npos) << shown;
    EXPECT_NE(shown.find("    LEN 04  SW \\x1B] 0;  data x\\x07 \\x1Bc  CHK 90\n"),
              std::string::npos)
        << shown;
}

struct EscapeCase {
    const char *name;
    std::string text;
    std::string shown;
};

std::ostream &operator<<(std::ostream &out, const EscapeCase &c) {
    return out << c.name;
}

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

// C2 9B is valid UTF-8 for the control character U+009B, so valid encoding alone is not enough to
// pass. C0 9B is an overlong form of ESC, and E9 80 lacks its third byte; such bytes are escaped
// one by one.
TEST_P(Escapes, LeaveNothingForTheTerminalToObey) {
    EXPECT_EQ(escapedText(GetParam().text), GetParam().shown);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Client, Escapes, ::testing::Values(
    EscapeCase{"PlainText", "00A4 select", "00A4 select"},
    EscapeCase{"EscapeAndBell", "a\x1B[2J\x07", "a\\x1B[2J\\x07"},
    EscapeCase{"NewlineAndDelete", "\r\n\x7F", "\\x0D\\x0A\\x7F"},
    EscapeCase{"Utf8Passes", "选择 é", "选择 é"},
    EscapeCase{"C1ControlInUtf8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
    EscapeCase{"LoneHighByte", "\x9B" "2J", "\\x9B2J"},
    EscapeCase{"OverlongEncoding", "\xC0\x9B", "\\xC0\\x9B"},
    EscapeCase{"CutSequence", "\xE9\x80", "\\xE9\\x80"}),
    testsupport::RowName());
// clang-format on

// A root directory of its own: by-id links, USB and ACM devices (links to a
// character device stand in for them) and two ttyS, only one with a UART.
TEST(Ports, ListsByIdLinksAndTheDevicesThatAreThere) {
    kit::TempDir root;
    namespace fs = std::filesystem;
    const std::string dev = root.path() + "/dev";
    fs::create_directories(dev + "/serial/by-id");
    const std::string character = "/dev/null";
    fs::create_symlink(character, dev + "/ttyUSB0");
    fs::create_symlink(character, dev + "/ttyACM3");
    fs::create_symlink(character, dev + "/ttyS0");
    fs::create_symlink(character, dev + "/ttyS1");
    fs::create_symlink(character, dev + "/tty0"); // not a serial name
    root.write("dev/ttyUSB9", "");                // a file is not a device
    fs::create_symlink("../../ttyUSB0", dev + "/serial/by-id/usb-Reader_1234-if00-port0");
    // A name is any bytes a device's descriptor gave it: none reaches the terminal raw.
    fs::create_symlink("../../ttyACM3", dev + "/serial/by-id/usb-\x1B]0;x\x07-if00");
    for (const auto &[name, type] :
         {std::pair<const char *, const char *>{"ttyS0", "4\n"}, {"ttyS1", "0\n"}}) {
        fs::create_directories(root.path() + "/sys/class/tty/" + name);
        root.write(std::string("sys/class/tty/") + name + "/type", type);
    }

    EXPECT_EQ(
        listPorts(root.path()),
        (std::vector<std::string>{"/dev/serial/by-id/usb-\\x1B]0;x\\x07-if00 -> /dev/ttyACM3",
                                  "/dev/serial/by-id/usb-Reader_1234-if00-port0 -> /dev/ttyUSB0",
                                  "/dev/ttyACM3", "/dev/ttyS0", "/dev/ttyUSB0"}));
}

} // namespace

// The client looks for the trace where the library writes it: in HOME when it
// is an absolute path, else in the account's home.
TEST(TraceFilePath, IsWhereTheLibraryWritesTheTrace) {
    const char *saved = std::getenv("HOME");
    const std::string before = saved != nullptr ? saved : "";
    passwd *account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string accountTrace = std::string(account->pw_dir) + "/VUROVOD.log";
    struct Case {
        const char *home;
        std::string trace;
    };
    for (const Case &row : {Case{"/nowhere/home", "/nowhere/home/VUROVOD.log"},
                            Case{"relative/home", accountTrace}, Case{"", accountTrace}}) {
        setenv("HOME", row.home, 1);
        EXPECT_EQ(traceFilePath(), row.trace) << "HOME=" << row.home;
    }
    if (saved != nullptr)
        setenv("HOME", before.c_str(), 1);
    else
        unsetenv("HOME");
}
