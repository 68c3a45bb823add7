// SPDX-License-Identifier: Apache-2.0
// zelkGetErrorInfo: the error-text table and the status message.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fake_port_fixture.h"
#include "vurovod.h"

namespace {

using testsupport::fakePort;
using testsupport::FakePortTest;
using testsupport::gb2312ToUtf8;
using testsupport::replyFrame;

// The host's text buffer is 29 bytes; the bytes after it must stay as they were.
const size_t textSize = 29;
// The pattern is not NUL, so a terminator found in the text was written by the call.
const char untouched = 0x7F;

struct HostText {
    char bytes[64];
    HostText() { std::memset(bytes, untouched, sizeof bytes); }
    bool nothingWrittenPastTextSize() const {
        // Looks at bytes 29 to 63. The text of -103 reaches the limit exactly: 6 bytes for
        // "[-103]", 22 for its eleven characters and the NUL make 29.
        for (size_t i = textSize; i < sizeof bytes; ++i) {
            if (bytes[i] != untouched)
                return false;
        }
        return true;
    }
    std::string utf8() const { return gb2312ToUtf8(bytes); }
};

struct ErrorText {
    int code;
    const char *utf8;
    friend void PrintTo(const ErrorText &row, std::ostream *os) { *os << "code " << row.code; }
};

// No port is needed here: the codes below are zero or negative and leave out ERR_UNLISTED_STATUS,
// so they are answered from the constant table and not from the status message.
class ErrorTextTest : public ::testing::TestWithParam<ErrorText> {};

TEST_P(ErrorTextTest, GivesTheBracketedCodeAndItsText) {
    const ErrorText &row = GetParam();
    HostText text;

    EXPECT_EQ(zelkGetErrorInfo(row.code, text.bytes), row.code);

    EXPECT_EQ(text.utf8(), row.utf8);
    EXPECT_TRUE(text.nothingWrittenPastTextSize());
}

INSTANTIATE_TEST_SUITE_P(
    ErrorTexts, ErrorTextTest,
    ::testing::Values(
        ErrorText{-2, "[-2]接收数据超时"}, ErrorText{-3, "[-3]用户中断"},
        ErrorText{-11, "[-11]IC卡通讯包校验和不正确"}, ErrorText{-12, "[-12]IC卡通讯包格式不正确"},
        ErrorText{-101, "[-101]无配置文件"}, ErrorText{-102, "[-102]配置文件中无此信息段"},
        ErrorText{-103, "[-103]配置文件中无此信息入口"},
        ErrorText{-104, "[-104]配置文件中信息不正确"}, ErrorText{-201, "[-201]重复打开通讯口"},
        ErrorText{-202, "[-202]使用ioctl错误"}, ErrorText{-203, "[-203]打开设备文件错"},
        ErrorText{-204, "[-204]通讯口号错误"}, ErrorText{-301, "[-301]读基本信息错误"},
        ErrorText{-302, "[-302]读持卡人信息错误"}, ErrorText{-304, "[-304]读交易记录错误"},
        ErrorText{-303, "[-303]交易类型错误"}, ErrorText{-305, "[-305]卡应用序列号不同"},
        ErrorText{-306, "[-306]发卡行标识不同"}, ErrorText{-307, "[-307]IC卡片过期"},
        ErrorText{-308, "[-308]不支持的商户号"}, ErrorText{-401, "[-401]读磁条错误"},
        ErrorText{-402, "[-402]读二磁道错误"}, ErrorText{-403, "[-403]读三磁道错误"},
        ErrorText{-404, "[-404]写磁条无数据"}, ErrorText{-405, "[-405]写磁条错误"},
        ErrorText{-1, "[-1]错误..."},
        // The closing row: code 0 matches it, unlisted codes end there.
        ErrorText{0, "[0]未知错误..."}, ErrorText{-5, "[-5]未知错误..."},
        ErrorText{-9, "[-9]未知错误..."}, ErrorText{INT_MIN, "[-2147483648]未知错误..."}),
    [](const ::testing::TestParamInfo<ErrorText> &info) {
        const int code = info.param.code;
        // A minus sign is not allowed in a test name. It is cut from the text instead of negating
        // the number, because -INT_MIN does not fit in an int.
        return code < 0 ? "Minus" + std::to_string(code).substr(1) : std::to_string(code);
    });

TEST(ErrorTextBytes, MostNegativeCodeGivesTwentyFourBytes) {
    HostText text;

    zelkGetErrorInfo(INT_MIN, text.bytes);

    // "[-2147483648]" takes 13 bytes, the four GB2312 characters 8 and the three dots 3. The
    // length is taken from the raw bytes, since the UTF-8 form would be longer.
    EXPECT_EQ(std::strlen(text.bytes), 24u);
}

class StatusMessageTest : public FakePortTest {
  protected:
    // Stores a status message the way a host would, through a real command, and returns that
    // command's result. The ATR is thrown away; its buffer has room for 253 data bytes and a NUL.
    int powerUpAnsweredWith(unsigned char sw1, unsigned char sw2) {
        fake::reset();
        fake::queueBytes(replyFrame(sw1, sw2));
        unsigned char atr[254];
        uint32_t atrLen = 0;
        return vuroVodPowerUp(0, atr, &atrLen, fakePort);
    }
};

TEST_F(StatusMessageTest, EveryStatusWordCodeGivesTheStatusMessage) {
    // 60 09 has the longest text: 26 bytes and the NUL.
    ASSERT_EQ(powerUpAnsweredWith(0x60, 0x09), 231);

    // The code only selects the status message and does not choose its text, so even 1, or 256 and
    // INT_MAX beyond the table's range of 1 to 255, must give the message of 60 09.
    for (int code : {1, 5, 231, 251, 255, 256, INT_MAX, ERR_UNLISTED_STATUS}) {
        HostText text;
        EXPECT_EQ(zelkGetErrorInfo(code, text.bytes), code);
        EXPECT_EQ(text.utf8(), "[6009]指令中卡号与卡片不符") << "code " << code;
        EXPECT_TRUE(text.nothingWrittenPastTextSize()) << "code " << code;
    }
}

TEST_F(StatusMessageTest, UnlistedStatusWordGivesItsBracketedWordAndUnknownError) {
    // The search for 90 01 ends at the closing row, whose text is used with the word actually
    // received.
    ASSERT_EQ(powerUpAnsweredWith(0x90, 0x01), ERR_UNLISTED_STATUS);
    HostText text;

    zelkGetErrorInfo(ERR_UNLISTED_STATUS, text.bytes);

    EXPECT_EQ(text.utf8(), "[9001]未知错误");
}

TEST_F(StatusMessageTest, SuccessKeepsTheMessageOfTheLastFailure) {
    ASSERT_EQ(powerUpAnsweredWith(0x6A, 0x82), 231);
    // evaluateStatusWord returns on 90 00 before it writes the message, so the text of 6A 82
    // outlives any later success.
    ASSERT_EQ(powerUpAnsweredWith(0x90, 0x00), 0);
    HostText text;

    zelkGetErrorInfo(231, text.bytes);

    EXPECT_EQ(text.utf8(), "[6A82]未找到文件");
}

} // namespace
