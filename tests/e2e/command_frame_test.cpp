// Frames the library never sends, written straight to the line: the reader
// skips whatever lies outside a frame and answers a malformed one 60 01.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "reader_line.h"

namespace e2e {
namespace {

std::string frame(const std::string &text) {
    return "\x02" + text + "\x03";
}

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

INSTANTIATE_TEST_SUITE_P(
    Reader, CommandFrame,
    testing::Values(FrameRow{"WellFormed", "\x1B%B" + powerUpFrame, atrReply},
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
    [](const testing::TestParamInfo<FrameRow> &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
