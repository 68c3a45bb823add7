// SPDX-License-Identifier: Apache-2.0
// The emulated cards through the real library: what each command answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

const unsigned char selectIns = 0xA4;
const unsigned char readBinaryIns = 0xB0;
const unsigned char verifyIns = 0x20;
const unsigned char getChallengeIns = 0x84;

// The library folds different status words into this one result: 62 82, 63 C2, 69 83, 69 86, 6A 82
// and 6B 00 all give it here. A test that expects it must therefore check SW1 and SW2 as well to
// tell the cases apart.
const int listedStatus = 0xE7; // a listed status word other than success

// The log test searches for these bytes as the hex text 123456, so a change here must be made
// there too.
const sim::Bytes rightPin = {0x12, 0x34, 0x56};
const sim::Bytes wrongPin = {0x65, 0x43, 0x21};

int powerUp(const ReaderLine &line, int slot = 0) {
    unsigned char atr[254];
    uint32_t atrLen = 0;
    return vuroVodPowerUp(slot, atr, &atrLen, line.port());
}

// EXPECT rather than ASSERT, so one wrong answer reports the result and both status bytes
// together. A failure names a line in this helper, not the calling one.
void expectStatus(const Response &response, int result, unsigned char sw1, unsigned char sw2) {
    EXPECT_EQ(response.result, result);
    EXPECT_EQ(response.sw1, sw1);
    EXPECT_EQ(response.sw2, sw2);
}

TEST(CardModel, EmptySlotAnswersNoCardToEverything) {
    ReaderLine line(withEmptySlot(1));

    // 251 is the library's result for status 60 00. Power-up and power-down return only that
    // number; the card command below also shows the status bytes.
    EXPECT_EQ(powerUp(line, 1), 251);
    EXPECT_EQ(vuroVodPowerDown(1, line.port()), 251);
    expectStatus(sendApdu(line.port(), selectIns, 0x00, 0x00, {0x3F, 0x00}, 0x00, 1), 251, 0x60,
                 0x00);
    // The other slot has its card.
    EXPECT_EQ(powerUp(line, 0), 0);
}

TEST(CardModel, CardCommandNeedsPower) {
    ReaderLine line;
    expectStatus(sendApdu(line.port(), selectIns, 0x00, 0x00, {0x3F, 0x00}, 0x00), 0xE3, 0x60,
                 0x06);

    // Powering up first matters: the second refusal can then come only from the power-down, not
    // from a slot that never had power.
    ASSERT_EQ(powerUp(line), 0);
    ASSERT_EQ(vuroVodPowerDown(0, line.port()), 0);
    expectStatus(sendApdu(line.port(), selectIns, 0x00, 0x00, {0x3F, 0x00}, 0x00), 0xE3, 0x60,
                 0x06);
}

TEST(CardModel, PowerUpAnswersTheConfiguredAtr) {
    sim::Options options = sim::defaultOptions();
    options.atr = {0x3B, 0x68, 0x00, 0x00};
    ReaderLine line(options);
    unsigned char atr[254];
    uint32_t atrLen = 0;

    ASSERT_EQ(vuroVodPowerUp(0, atr, &atrLen, line.port()), 0);
    // The range takes one byte more than atrLen, because a zero is expected after the ATR. Here
    // atrLen is 4 and five bytes are compared. The two zeros inside the ATR show that its length
    // is not found by looking for a zero byte.
    EXPECT_EQ(sim::Bytes(atr, atr + atrLen + 1), (sim::Bytes{0x3B, 0x68, 0x00, 0x00, 0x00}));
}

struct SelectRow {
    const char *name;
    unsigned char p1;
    sim::Bytes data;
    int result;
    unsigned char sw1;
    unsigned char sw2;

    friend void PrintTo(const SelectRow &row, std::ostream *os) { *os << row.name; }
};

class Select : public testing::TestWithParam<SelectRow> {};

TEST_P(Select, AnswersFromTheFileTree) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    const SelectRow &row = GetParam();

    const Response response = sendApdu(line.port(), selectIns, row.p1, 0x00, row.data, 0x00);

    expectStatus(response, row.result, row.sw1, row.sw2);
    EXPECT_TRUE(response.data.empty());
    if (row.result != 0) {
        // The text starts with the status word in brackets. The literal fits because both failing
        // rows end in 6A 82; a row with another failing status would need its own expected text.
        EXPECT_EQ(statusMessage().compare(0, 6, "[6A82]"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CardModel, Select,
    testing::Values(
        SelectRow{"MasterFileById", 0x00, {0x3F, 0x00}, 0, 0x90, 0x00},
        SelectRow{"DedicatedFileById", 0x00, {0x10, 0x00}, 0, 0x90, 0x00},
        SelectRow{"ElementaryFileById", 0x00, {0x10, 0x01}, 0, 0x90, 0x00},
        SelectRow{"DedicatedFileByAid", 0x04, sim::dedicatedFileAid, 0, 0x90, 0x00},
        SelectRow{"UnknownId", 0x00, {0x2F, 0x01}, listedStatus, 0x6A, 0x82},
        SelectRow{"UnknownAid", 0x04, {0xA0, 0x00, 0x00, 0x00, 0x03}, listedStatus, 0x6A, 0x82}),
    testsupport::RowName());

struct ReadRow {
    const char *name;
    size_t offset;
    unsigned char le;
    int result;
    unsigned char sw1;
    unsigned char sw2;
    size_t from; // the file bytes expected, from..to
    // Exclusive: offset 4 with Le 3 reads bytes 4, 5 and 6, so to is 7. Equal from and to mean
    // that no data is expected.
    size_t to;

    friend void PrintTo(const ReadRow &row, std::ostream *os) { *os << row.name; }
};

class ReadBinary : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadBinary, ReadsTheSelectedFile) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    // READ BINARY works on the current file; without this step the card answers 69 86.
    ASSERT_EQ(sendApdu(line.port(), selectIns, 0x00, 0x00, {0x10, 0x01}, 0x00).result, 0);
    const ReadRow &row = GetParam();

    // P1 carries the high byte of the offset and P2 the low one: 0x0100 goes out as 01 00.
    const Response response =
        sendApdu(line.port(), readBinaryIns, row.offset >> 8, row.offset & 0xFF, {}, row.le);

    expectStatus(response, row.result, row.sw1, row.sw2);
    const auto file = sim::elementaryFileContent.begin();
    EXPECT_EQ(response.data, sim::Bytes(file + static_cast<std::ptrdiff_t>(row.from),
                                        file + static_cast<std::ptrdiff_t>(row.to)));
}

const size_t fileSize = sim::elementaryFileSize;
// A reply's length byte counts the two status bytes and the data, so 255 - 2 = 253.
const size_t longest = 253; // all one reply carries

// The rows need a file of at least 0x0103 and at most 0x1000 bytes. Le 0 or 0xFF is cut to 253
// bytes and still succeeds; only a read that meets the end of the file before Le bytes gives 62
// 82, with the bytes it got. An offset equal to the file size already counts as past the end.
INSTANTIATE_TEST_SUITE_P(
    CardModel, ReadBinary,
    testing::Values(ReadRow{"LeZeroReadsToTheEnd", fileSize - 20, 0, 0, 0x90, 0x00, fileSize - 20,
                            fileSize},
                    ReadRow{"LeZeroReadsAsMuchAsOneReplyCarries", 0, 0, 0, 0x90, 0x00, 0, longest},
                    ReadRow{"LeAboveWhatOneReplyCarries", 1, 0xFF, 0, 0x90, 0x00, 1, 1 + longest},
                    ReadRow{"LeBytesFromAnOffset", 4, 3, 0, 0x90, 0x00, 4, 7},
                    ReadRow{"LeBytesBeyondTheFirst256", 0x0100, 3, 0, 0x90, 0x00, 0x0100, 0x0103},
                    ReadRow{"ShortOfLeAtTheEnd", fileSize - 2, 4, listedStatus, 0x62, 0x82,
                            fileSize - 2, fileSize},
                    ReadRow{"PastTheEnd", fileSize, 1, listedStatus, 0x6B, 0x00, 0, 0},
                    ReadRow{"FarPastTheEnd", 0x1000, 0, listedStatus, 0x6B, 0x00, 0, 0}),
    testsupport::RowName());

TEST(CardModel, ReadBinaryNeedsAnElementaryFile) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    expectStatus(sendApdu(line.port(), readBinaryIns, 0x00, 0x00, {}, 0x00), listedStatus, 0x69,
                 0x86);
}

TEST(CardModel, VerifyCountsDownToBlocked) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    const char *port = line.port();

    // The low digit of 63 Cx is the number of tries left, so the PIN starts with three. The third
    // wrong one gives 69 83, not 63 C0.
    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, wrongPin, 0x00), listedStatus, 0x63, 0xC2);
    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, wrongPin, 0x00), listedStatus, 0x63, 0xC1);
    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, wrongPin, 0x00), listedStatus, 0x69, 0x83);
    // Blocked: the right PIN no longer helps.
    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, rightPin, 0x00), listedStatus, 0x69, 0x83);
}

TEST(CardModel, RightPinRestoresTheTries) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    const char *port = line.port();

    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, wrongPin, 0x00), listedStatus, 0x63, 0xC2);
    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, rightPin, 0x00), 0, 0x90, 0x00);
    // C2 again, where an unrestored counter would give C1.
    expectStatus(sendApdu(port, verifyIns, 0x00, 0x00, wrongPin, 0x00), listedStatus, 0x63, 0xC2);
}

TEST(CardModel, GetChallengeGivesEightFreshBytes) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);

    const Response first = sendApdu(line.port(), getChallengeIns, 0x00, 0x00, {}, 0x08);
    const Response second = sendApdu(line.port(), getChallengeIns, 0x00, 0x00, {}, 0x08);

    expectStatus(first, 0, 0x90, 0x00);
    EXPECT_EQ(first.data.size(), 8u);
    // Both commands are identical, so a difference can come only from the card.
    EXPECT_NE(first.data, second.data);
}

// 255 command data bytes make the library wrap the frame's length byte; the
// reader takes the command all the same and the card answers it.
TEST(CardModel, OtherInstructionsAreNotSupportedWhateverTheirLength) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);

    // 6D 00 is not a listed status, hence the separate result; the status bytes still reach the
    // caller.
    expectStatus(sendApdu(line.port(), 0xCA, 0x00, 0x00, {}, 0x00), ERR_UNLISTED_STATUS, 0x6D,
                 0x00);
    // The length byte counts eight bytes besides the command data: 8 + 255 = 263, or 0x107, which
    // is sent as 07.
    expectStatus(sendApdu(line.port(), 0xCA, 0x00, 0x00, sim::Bytes(255, 0x5A), 0x00),
                 ERR_UNLISTED_STATUS, 0x6D, 0x00);
}

TEST(CardModel, LogShowsTheFramesDecodedButNoPin) {
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    {
        // The inner scope destroys the line before the log is read; the FILE must outlive it.
        ReaderLine line(sim::defaultOptions(), Start::Now, log);
        ASSERT_EQ(powerUp(line), 0);
        ASSERT_EQ(sendApdu(line.port(), verifyIns, 0x00, 0x00, rightPin, 0x00).result, 0);
    }
    // Besides going back to the start, this is the repositioning C requires between writing a
    // stream and reading it.
    std::rewind(log);
    std::string text;
    // An int keeps EOF distinct from a byte 0xFF.
    for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log))
        text += static_cast<char>(c);
    std::fclose(log);

    EXPECT_NE(text.find("power up, slot 00"), std::string::npos) << text;
    EXPECT_NE(text.find("INS 20"), std::string::npos) << text;
    EXPECT_NE(text.find("SW 9000, data 3B021450"), std::string::npos) << text;
    // Data is logged as unspaced hex, as 3B021450 shows, so a leaked PIN would read 123456. The
    // checks above keep this one from passing on an empty log.
    EXPECT_EQ(text.find("123456"), std::string::npos) << text;
}

TEST(CardModel, PacedLineCarriesTheExchange) {
    sim::Options options = sim::defaultOptions();
    options.baud = 115200;
    ReaderLine line(options);

    EXPECT_EQ(powerUp(line), 0);
}

} // namespace
} // namespace e2e
