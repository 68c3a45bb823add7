// SPDX-License-Identifier: Apache-2.0
// Frames the library never sends, written straight to the line: the reader
// skips whatever lies outside a frame and answers a malformed one 60 01.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "frames.h"
#include "reader_line.h"
#include "support.h"

namespace e2e {
namespace {

// Wraps hand-made text between STX (0x02) and ETX (0x03), writes it raw to an emulated reader's
// port and compares the bytes that come back, so the library's own framing plays no part. The text
// is hex digits: a length byte, that many data bytes and a check byte that is the XOR of the bytes
// before it. The second group of tests opens no port: it passes a command to sim::describeCommand
// and looks for the PIN in the line returned.
std::string frame(const std::string &text) {
    return "\x02" + text + "\x03";
}

// Length 02, data E1 00, check E3, since 02 ^ E1 ^ 00 = E3.
const std::string powerUpFrame = frame("02E100E3");
const std::string atrReply = frame("0690003B021450EB");
const std::string checkErrorReply = frame("02600163");

struct FrameRow {
    const char *name;
    std::string sent;
    std::string reply;

    friend void PrintTo(const FrameRow &row, std::ostream *os) { *os << row.name; }
};

class CommandFrame : public testing::TestWithParam<FrameRow> {};

// Reads up to the first ETX, waiting at most a few seconds for each byte.
std::string readReply(int fd) {
    std::string reply;
    char byte = 0;
    while (reply.empty() || reply.back() != '\x03') {
        pollfd entry = {fd, POLLIN, 0};
        // On a timeout, an error or a hang-up the part read so far is returned, so the caller's
        // comparison fails and shows it.
        if (poll(&entry, 1, 5000) <= 0 || read(fd, &byte, 1) != 1)
            break;
        reply += byte;
    }
    return reply;
}

TEST_P(CommandFrame, GetsTheReadersAnswer) {
    ReaderLine line;
    const int host = open(line.port(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const std::string &sent = GetParam().sent;

    ASSERT_EQ(write(host, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

    EXPECT_EQ(readReply(host), GetParam().reply);
    close(host);
}

// WrongLengthByte carries a matching check byte (03 ^ E1 ^ 00 = E2), so only the length is wrong:
// it says 3 where 2 bytes follow. AfterNoise holds a stray ETX that must not count as a frame. The
// STX of FreshStxStartsAgain is a literal of its own because a hex escape takes in all hex digits
// that follow it.
INSTANTIATE_TEST_SUITE_P(
    Reader, CommandFrame,
    testing::Values(FrameRow{"WellFormed", openingSequence + powerUpFrame, atrReply},
                    FrameRow{"AfterNoise", "\xFF\x55 line noise\x03" + powerUpFrame, atrReply},
                    FrameRow{"FreshStxStartsAgain",
                             "\x02"
                             "0AE301" +
                                 powerUpFrame,
                             atrReply},
                    FrameRow{"BadCheckByte", frame("02E100E4"), checkErrorReply},
                    FrameRow{"WrongLengthByte", frame("03E100E2"), checkErrorReply},
                    FrameRow{"LowerCaseHex", frame("02e100e3"), checkErrorReply},
                    FrameRow{"OddLength", frame("02E100E30"), checkErrorReply},
                    FrameRow{"EmptyFrame", frame(""), checkErrorReply},
                    FrameRow{"TooLongForTheReader", frame(std::string(700, '0')), checkErrorReply}),
    testsupport::RowName());

// The emulator's log stars the data of every PIN command, as the library's
// trace does, and shows any other command's data.
struct LoggedCommand {
    const char *name;
    unsigned char ins;
    bool starred;

    friend void PrintTo(const LoggedCommand &row, std::ostream *os) { *os << row.name; }
};

class LoggedCardCommand : public testing::TestWithParam<LoggedCommand> {};

TEST_P(LoggedCardCommand, ShowsPinDataOnlyAsStars) {
    // The 03 counts the data bytes 12 34 56; only the instruction byte changes from row to row.
    const sim::Command command{
        cardCommand, {0x00, 0x00, GetParam().ins, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56, 0x00}};
    const std::string line = sim::describeCommand(command);
    // Comparing with starred checks both ways: a PIN command must hide the digits, and Select must
    // show them.
    EXPECT_EQ(line.find("123456") == std::string::npos, GetParam().starred) << line;
    EXPECT_EQ(line.find("data ******") != std::string::npos, GetParam().starred) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Log, LoggedCardCommand,
    testing::Values(LoggedCommand{"Verify", 0x20, true},
                    LoggedCommand{"ChangeReferenceData", 0x24, true},
                    LoggedCommand{"DisableVerificationRequirement", 0x26, true},
                    LoggedCommand{"EnableVerificationRequirement", 0x28, true},
                    LoggedCommand{"ResetRetryCounter", 0x2C, true},
                    LoggedCommand{"ChangePin", 0x5E, true}, LoggedCommand{"Select", 0xA4, false}),
    testsupport::RowName());

} // namespace
} // namespace e2e
