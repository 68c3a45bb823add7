// SPDX-License-Identifier: Apache-2.0
// Judging the status word of a valid reply: the code, and the status message
// "[SW1SW2]" followed by the row's GB2312 text, read here as UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "library_state.h"
#include "support.h"
#include "status/status.h"
#include "vurovod.h"

namespace {

using testsupport::gb2312ToUtf8;

// Feeds status words to evaluateStatusWord and checks both of its results, the returned code and
// the text left in libraryState.statusMessage. Input and message travel through the globals
// exchangeState and libraryState, so the fixture clears both before each test and a check on the
// message has to come after the call that produces it. The parameterized suites cover listed and
// unlisted status words one by one. The plain tests cover the raw message bytes, what success
// leaves behind, and rows with equal results.
std::string bracketed(unsigned char sw1, unsigned char sw2) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "[%02X%02X]", sw1, sw2);
    return prefix;
}

// Puts the two bytes where evaluateStatusWord reads them, in place of a real exchange, and returns
// its code. The message is a side effect: read libraryState.statusMessage afterwards, and before
// the next call if the old text still matters.
int evaluate(unsigned char sw1, unsigned char sw2) {
    exchangeState.lastStatusWord[0] = sw1;
    exchangeState.lastStatusWord[1] = sw2;
    return evaluateStatusWord();
}

// Base of the suites here. GoogleTest runs SetUp before each test and each parameter, so no
// message or status word carries over from an earlier one.
class StatusWord : public testing::Test {
  protected:
    void SetUp() override {
        exchangeState = ExchangeState{};
        // Empties the message as well; SuccessKeepsThePreviousMessage relies on this when it
        // expects "" after a first success.
        libraryState = LibraryState{};
    }
};

// One expected result. The text leaves out the bracketed prefix, which the test builds from sw1
// and sw2.
struct StatusCase {
    unsigned char sw1;
    unsigned char sw2;
    int code;
    const char *text; // UTF-8
};

class ListedStatusWord : public StatusWord, public testing::WithParamInterface<StatusCase> {};

TEST_P(ListedStatusWord, GivesItsCodeAndText) {
    const StatusCase &c = GetParam();
    // Must come before the message check, because this call writes the message.
    EXPECT_EQ(evaluate(c.sw1, c.sw2), c.code);
    EXPECT_EQ(gb2312ToUtf8(libraryState.statusMessage), bracketed(c.sw1, c.sw2) + c.text);
}

// The code shared by the rows from 60 07 to 94 06, 231 in decimal.
const int listed = 0xE7;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    StatusTable, ListedStatusWord,
    testing::Values(
        StatusCase{0x01, 0x00, 0xFB, "无卡插入"},
        StatusCase{0x60, 0x00, 0xFB, "无卡插入"},
        StatusCase{0x60, 0x01, 0x03, "通信信息校验错"},
        StatusCase{0x60, 0x02, 0x01, "非法指令"},
        StatusCase{0x60, 0x03, 0xA3, "不支持的指令"},
        StatusCase{0x60, 0x04, 0xA2, "卡复位应答非法"},
        StatusCase{0x60, 0x05, 0xE2, "卡应答超时"},
        StatusCase{0x60, 0x06, 0xE3, "卡未上电"},
        StatusCase{0x60, 0x07, listed, "卡片无应用"},
        StatusCase{0x60, 0x08, listed, "通信格式错"},
        StatusCase{0x60, 0x09, listed, "指令中卡号与卡片不符"},
        StatusCase{0x60, 0x0A, listed, "交易类型错"},
        StatusCase{0x60, 0xFF, listed, "PSAM卡操作失败"},
        StatusCase{0x62, 0x00, listed, "没有信息提供"},
        StatusCase{0x62, 0x81, listed, "返回数据有误"},
        StatusCase{0x62, 0x82, listed, "已到文件尾"},
        StatusCase{0x62, 0x83, listed, "选择文件无效"},
        StatusCase{0x62, 0x84, listed, "FCI与指定的不符"},
        StatusCase{0x63, 0xC0, listed, "密码被锁死"},
        StatusCase{0x63, 0xC1, listed, "还可再试一次"},
        StatusCase{0x63, 0xC2, listed, "还可再试二次"},
        StatusCase{0x63, 0x00, listed, "认证失败"},
        StatusCase{0x64, 0x00, listed, "标志状态位没变"},
        StatusCase{0x65, 0x81, listed, "写EEPROM不成功"},
        StatusCase{0x67, 0x00, listed, "长度错误"},
        StatusCase{0x68, 0x82, listed, "安全报文不支持"},
        StatusCase{0x69, 0x00, listed, "无法处理"},
        StatusCase{0x69, 0x01, listed, "命令不接受"},
        StatusCase{0x69, 0x81, listed, "命令文件不兼容"},
        StatusCase{0x69, 0x82, listed, "安全状态不满足"},
        StatusCase{0x69, 0x83, listed, "密码被锁死"},
        StatusCase{0x69, 0x84, listed, "参考数据无效"},
        StatusCase{0x69, 0x85, listed, "使用条件不满足"},
        StatusCase{0x69, 0x86, listed, "命令不允许"},
        StatusCase{0x69, 0x87, listed, "安全报文丢失"},
        StatusCase{0x69, 0x88, listed, "安全报文不正确"},
        StatusCase{0x6A, 0x80, listed, "数据域参数错误"},
        StatusCase{0x6A, 0x81, listed, "不支持此功能"},
        StatusCase{0x6A, 0x82, listed, "未找到文件"},
        StatusCase{0x6A, 0x83, listed, "记录未找到"},
        StatusCase{0x6A, 0x84, listed, "文件无足够的空间"},
        StatusCase{0x6A, 0x86, listed, "参数P1 P2不正确"},
        StatusCase{0x6A, 0x88, listed, "参考数据未找到"},
        StatusCase{0x6B, 0x00, listed, "参数错误"},
        StatusCase{0x6E, 0x00, listed, "无效 CLA"},
        StatusCase{0x6F, 0x00, listed, "数据无效"},
        StatusCase{0x93, 0x01, listed, "金额不足"},
        StatusCase{0x93, 0x02, listed, "MAC 无效"},
        StatusCase{0x93, 0x03, listed, "应用永久锁定"},
        StatusCase{0x94, 0x01, listed, "金额不足"},
        StatusCase{0x94, 0x02, listed, "交易计数器达最大值"},
        StatusCase{0x94, 0x03, listed, "密钥索引不支持"},
        StatusCase{0x94, 0x06, listed, "MAC不可用"},
        // The closing row, reached by a status word no row lists.
        StatusCase{0x00, 0x00, ERR_UNLISTED_STATUS, "未知错误"}),
    [](const testing::TestParamInfo<StatusCase> &info) {
        // GoogleTest allows no brackets in a test name and needs each name to be unique, so
        // "[6A82]" is cut to "6A82" and gives SW6A82. Listing the same status word twice would
        // repeat a name.
        return "SW" + bracketed(info.param.sw1, info.param.sw2).substr(1, 4);
    });
// clang-format on

class UnlistedStatusWord : public StatusWord,
                           public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(UnlistedStatusWord, GivesUnlistedStatusAndUnknownError) {
    // The pairs hold int because make_pair deduces it from the literals; the values must stay
    // within 0 to 0xFF to survive this cast.
    const unsigned char sw1 = static_cast<unsigned char>(GetParam().first);
    const unsigned char sw2 = static_cast<unsigned char>(GetParam().second);
    EXPECT_EQ(evaluate(sw1, sw2), ERR_UNLISTED_STATUS);
    // The prefix shows the bytes received, not those of the closing row: 00 55 gives "[0055]"
    // before the text.
    EXPECT_EQ(gb2312ToUtf8(libraryState.statusMessage), bracketed(sw1, sw2) + "未知错误");
}

// 90 01 is not success; 61 xx (more data waiting) and 6C xx (wrong Le) are not
// listed; any SW1 of 00 ends the search at the closing row.
INSTANTIATE_TEST_SUITE_P(StatusTable, UnlistedStatusWord,
                         testing::Values(std::make_pair(0x90, 0x01), std::make_pair(0x61, 0x10),
                                         std::make_pair(0x61, 0xFF), std::make_pair(0x6C, 0x00),
                                         std::make_pair(0x6C, 0x20), std::make_pair(0x00, 0x55),
                                         std::make_pair(0x6A, 0x85), std::make_pair(0xFF, 0xFF)),
                         [](const testing::TestParamInfo<std::pair<int, int>> &info) {
                             return "SW" + bracketed(static_cast<unsigned char>(info.param.first),
                                                     static_cast<unsigned char>(info.param.second))
                                               .substr(1, 4);
                         });

// Compares raw GB2312 bytes, so it holds without gb2312ToUtf8.
TEST_F(StatusWord, MessageIsTheStatusWordInUpperCaseHexBetweenBracketsThenTheText) {
    evaluate(0x6A, 0x82);
    EXPECT_STREQ(libraryState.statusMessage, "[6A82]\xCE\xB4\xD5\xD2\xB5\xBD\xCE\xC4\xBC\xFE");
    // A leading zero must be kept, and this shorter message (8 text bytes after 10) must leave no
    // tail of the previous one.
    evaluate(0x01, 0x00);
    EXPECT_STREQ(libraryState.statusMessage, "[0100]\xCE\xDE\xBF\xA8\xB2\xE5\xC8\xEB");
}

TEST_F(StatusWord, SuccessKeepsThePreviousMessage) {
    EXPECT_EQ(evaluate(0x90, 0x00), 0);
    EXPECT_STREQ(libraryState.statusMessage, "");

    evaluate(0x63, 0xC1);
    // Copied into a string, since the next call could change the buffer and a pointer would
    // compare it with itself.
    const std::string failed = libraryState.statusMessage;
    EXPECT_EQ(evaluate(0x90, 0x00), 0);
    EXPECT_EQ(libraryState.statusMessage, failed);
}

TEST_F(StatusWord, DuplicateRowsShareCodeAndText) {
    // Each row holds two status words, SW1 SW2 then SW1 SW2, that should give equal results.
    const unsigned char pairs[][4] = {
        {0x63, 0xC0, 0x69, 0x83}, {0x93, 0x01, 0x94, 0x01}, {0x01, 0x00, 0x60, 0x00}};
    for (const unsigned char *pair : pairs) {
        const int first = evaluate(pair[0], pair[1]);
        // Skips the six characters of the prefix, such as "[63C0]", which differs within a pair.
        const std::string firstText = libraryState.statusMessage + 6;
        EXPECT_EQ(evaluate(pair[2], pair[3]), first);
        EXPECT_EQ(libraryState.statusMessage + 6, firstText);
    }
}

} // namespace
