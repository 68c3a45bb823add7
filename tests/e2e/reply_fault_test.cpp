// SPDX-License-Identifier: Apache-2.0
// Every reply fault of the reader against the real library: the result each
// must give, and that a failed reply delivers nothing and leaves the status
// message as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

struct FaultRow {
    const char *name;
    const char *fault;
    std::vector<int> results; // any of these

    friend void PrintTo(const FaultRow &row, std::ostream *os) { *os << row.name; }
};

const std::vector<FaultRow> faultRows = {
    {"NoiseBeforeStxIsSkipped", "noise", {0}},
    {"SecondStxStartsAfresh", "second-stx", {0}},
    {"OddLastCharacterIsIgnored", "odd-length", {0}},
    {"NulAbandons", "nul", {ERR_ABORTED}},
    {"EotAbandons", "eot", {ERR_ABORTED}},
    // Lower-case letters are not hex digits: the check byte or the length
    // catches them, whichever the decoded bytes happen to spoil.
    {"LowerCaseHexIsRefused", "lower-case", {ERR_CHECKSUM, ERR_FORMAT}},
    {"BadCheckByte", "bad-check", {ERR_CHECKSUM}},
    {"WrongLengthByte", "wrong-len", {ERR_FORMAT}},
    {"LengthZero", "len0", {ERR_FORMAT}},
    {"LengthOne", "len1", {ERR_FORMAT}},
    {"OverlongWithoutEtx", "overlong", {ERR_FORMAT}},
    // A line that never stops sending ends the reply: noise, or frames that a
    // fresh STX keeps cutting short, past a receive buffer's worth.
    {"EndlessNoise", "flood", {ERR_FORMAT}},
    {"EndlessRestarts", "restarts", {ERR_FORMAT}},
    // Every attempt on a line that hung up fails at once.
    {"HangupMidReply", "hangup=5", {ERR_RECEIVE_TIMEOUT}},
};

const unsigned char sentinel = 0xA5;

class ReplyFault : public testing::TestWithParam<FaultRow> {
  protected:
    // A status message for the faulty replies to leave alone.
    void SetUp() override {
        ReaderLine clean(withEmptySlot(1));
        unsigned char atr[254];
        uint32_t atrLen = 0;
        ASSERT_EQ(vuroVodPowerUp(1, atr, &atrLen, clean.port()), 251);
        before_ = statusMessage();
        ASSERT_EQ(before_.compare(0, 6, "[6000]"), 0) << before_;
    }

    void expectResult(int result) const {
        const std::vector<int> &results = GetParam().results;
        EXPECT_NE(std::find(results.begin(), results.end(), result), results.end())
            << "result " << result;
    }

    std::string before_;
};

TEST_P(ReplyFault, PowerUp) {
    ReaderLine line(withFault(GetParam().fault));
    unsigned char atr[254];
    std::memset(atr, sentinel, sizeof atr);
    uint32_t atrLen = 0xDEADBEEF;

    const int result = vuroVodPowerUp(0, atr, &atrLen, line.port());

    expectResult(result);
    const sim::Bytes got(atr, atr + 6);
    if (result == 0) {
        EXPECT_EQ(atrLen, 4u);
        EXPECT_EQ(got, (sim::Bytes{0x3B, 0x02, 0x14, 0x50, 0x00, sentinel}));
    } else {
        EXPECT_EQ(atrLen, 0xDEADBEEF);
        EXPECT_EQ(got, sim::Bytes(6, sentinel));
    }
    EXPECT_EQ(statusMessage(), before_);
}

TEST_P(ReplyFault, CardCommand) {
    ReaderLine line(withFault(GetParam().fault), Start::Later);
    line.reader().slots[0].powered = true;
    line.reader().slots[0].selected = sim::Selected::ElementaryFile;
    line.start();
    unsigned char resp[254]; // a byte beyond the longest response, to see it untouched
    std::memset(resp, sentinel, sizeof resp);
    unsigned char respLen = sentinel;
    unsigned char status[20];
    std::memset(status, sentinel, sizeof status);

    const int result = vuroVodCommunication(0, 0x00, 0xB0, 0x00, 0x00, 0, nullptr, 0, resp,
                                            &respLen, status, line.port());

    expectResult(result);
    // Le 0 reads as much of the file as one reply carries: 253 bytes.
    const size_t readLength = sim::maxReadLength;
    const sim::Bytes got(resp, resp + sizeof resp);
    sim::Bytes wantStatus(20, 0x00);
    if (result == 0) {
        sim::Bytes want(sim::elementaryFileContent.begin(),
                        sim::elementaryFileContent.begin() + readLength);
        want.push_back(sentinel); // no terminator after the response data
        EXPECT_EQ(respLen, readLength);
        EXPECT_EQ(got, want);
        wantStatus[0] = 0x90;
    } else {
        EXPECT_EQ(respLen, 0);
        EXPECT_EQ(got, sim::Bytes(sizeof resp, sentinel));
    }
    EXPECT_EQ(sim::Bytes(status, status + 20), wantStatus);
    EXPECT_EQ(statusMessage(), before_);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyFault, testing::ValuesIn(faultRows), testsupport::RowName());

} // namespace
} // namespace e2e
