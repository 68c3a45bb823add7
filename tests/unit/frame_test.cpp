// SPDX-License-Identifier: Apache-2.0
// The command frame: STX, the hex text of L, K, the data and the check byte, ETX.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/protocol/frame.h"
#include "support.h"

namespace {

// Checks buildCommandFrame against frames spelled out as text. One suite compares short commands
// in full, terminator included; the other takes data lengths around 255, where the length byte
// wraps, and builds the expected text from the few bytes that vary. Both fix the returned length
// at twice the data size plus 8: STX, ETX and two hex characters each for length, command and
// check byte.
struct FrameCase {
    const char *name;
    unsigned char command;
    std::vector<unsigned char> data;
    std::string text; // between STX and ETX
};

class CommandFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(CommandFrame, IsTheHexTextBetweenStxAndEtx) {
    const FrameCase &c = GetParam();
    char frame[commandFrameSize];
    // The filler is not NUL, so a terminator found after the frame was written by the call.
    std::memset(frame, '#', sizeof frame);
    const size_t length = buildCommandFrame(frame, c.command, c.data.data(), c.data.size());

    EXPECT_EQ(length, 2 * c.data.size() + 8);
    // One character more than the length is compared, as the returned length leaves out the
    // closing NUL.
    EXPECT_EQ(std::string(frame, length + 1), "\x02" + c.text + "\x03" + std::string(1, '\0'));
    EXPECT_EQ(std::strlen(frame), length); // no NUL inside
}

// The length byte counts the command and the data, and the check byte is the XOR of all bytes
// before it: 02 ^ E1 ^ 00 = E3.
INSTANTIATE_TEST_SUITE_P(Frame, CommandFrame,
                         testing::Values(FrameCase{"PowerUpOfSlotZero", 0xE1, {0x00}, "02E100E3"},
                                         FrameCase{
                                             "CardCommandSelectingByName",
                                             0xE3,
                                             {0x01, 0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00},
                                             "0AE30100A40400023F000075"},
                                         FrameCase{"CommandWithoutData", 0xE2, {}, "01E2E3"}),
                         testsupport::RowName());

// The length byte is one byte: from 255 data bytes on it wraps, and the
// check byte uses the wrapped value.
struct WrapCase {
    size_t n;
    const char *length;
    const char *check;
};

class LengthByte : public testing::TestWithParam<WrapCase> {};

TEST_P(LengthByte, WrapsModulo256AndTheCheckByteUsesTheWrappedValue) {
    const WrapCase &c = GetParam();
    // Zero bytes leave an XOR unchanged, so the check byte is just length ^ E3: FF ^ E3 = 1C for
    // 254 data bytes, 00 ^ E3 = E3 for 255.
    const std::vector<unsigned char> zeros(c.n, 0x00);
    char frame[commandFrameSize];
    const size_t length = buildCommandFrame(frame, 0xE3, zeros.data(), zeros.size());

    // Asserted first, because the comparison below reads that many characters from the buffer.
    ASSERT_EQ(length, 2 * c.n + 8);
    const std::string expected =
        "\x02" + std::string(c.length) + "E3" + std::string(2 * c.n, '0') + c.check + "\x03";
    EXPECT_EQ(std::string(frame, length), expected);
}

INSTANTIATE_TEST_SUITE_P(Frame, LengthByte,
                         testing::Values(WrapCase{254, "FF", "1C"}, WrapCase{255, "00", "E3"},
                                         WrapCase{256, "01", "E2"},
                                         WrapCase{maxCommandFrameData, "07", "E4"}),
                         [](const testing::TestParamInfo<WrapCase> &info) {
                             // The size is unique in each row and so gives a distinct test name,
                             // such as 254DataBytes.
                             return std::to_string(info.param.n) + "DataBytes";
                         });

} // namespace
