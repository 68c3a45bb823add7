// SPDX-License-Identifier: Apache-2.0
// Receiving a reply: what the reader may send, what is delivered, and that a
// failed reply delivers nothing at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_comm.h"
#include "library_state.h"
#include "link/protocol/frame.h"
#include "link/serial/line.h"
#include "link/protocol/transfer.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::checkedText;
using testsupport::framed;
using testsupport::replyFrame;

// Tests reception at two levels: readReply, which decodes and checks a whole reply, and
// collectFrame, which gathers the raw characters between STX and ETX into a bounded buffer. Each
// row holds the bytes on the wire and the expected outcome; the test queues them, calls the
// function on an open port and inspects the output. Buffers are filled with a marker first, so
// bytes that had to stay untouched can be checked one by one.
const unsigned char sentinel = 0xEE;
const uint32_t lengthSentinel = 0xDEADBEEF;
const int retries = 150;

const std::string goodReply = replyFrame(0x90, 0x00, {0x3B, 0x02, 0x14});

// 253 data bytes and the two status bytes make 255, the most a length byte can hold. Since 7 is
// odd, the values differ from one another modulo 256, so a lost or shifted byte shows in the
// comparison.
Bytes largestData() {
    Bytes data;
    for (int i = 0; i < 253; ++i)
        data.push_back(static_cast<unsigned char>(i * 7));
    return data;
}

struct ReplyCase {
    const char *name;
    std::string wire;
    int result;
    Bytes data; // delivered on success
    unsigned char sw1;
    unsigned char sw2;
};

// Builds a row whose result is 0; the status word is 9000 unless the row names another.
ReplyCase delivered(const char *name, const std::string &wire, const Bytes &data,
                    unsigned char sw1 = 0x90, unsigned char sw2 = 0x00) {
    return ReplyCase{name, wire, 0, data, sw1, sw2};
}

// The empty data and zero status bytes are placeholders: the test does not read them when the
// result is not 0.
ReplyCase rejected(const char *name, const std::string &wire, int result) {
    return ReplyCase{name, wire, result, Bytes(), 0, 0};
}

class Reply : public testing::TestWithParam<ReplyCase> {
  protected:
    void SetUp() override {
        fake::freshStart();
        // A status word that no row delivers, so a failed reply that changes it is noticed.
        exchangeState.lastStatusWord[0] = 0xAB;
        exchangeState.lastStatusWord[1] = 0xCD;
        openPort("/dev/ttyTEST");
        std::memset(dst, sentinel, sizeof dst);
        std::memset(status, sentinel, sizeof status);
    }

    unsigned char dst[600];
    uint32_t dstLen = lengthSentinel;
    unsigned char status[4];
};

TEST_P(Reply, IsDeliveredWholeOrNotAtAll) {
    const ReplyCase &c = GetParam();
    fake::queueBytes(c.wire);
    ASSERT_EQ(readReply(dst, &dstLen, retries, status), c.result);

    size_t untouchedFrom = 0;
    if (c.result == 0) {
        // This has to stop the test on a mismatch, because dstLen is used as an index into dst
        // just below.
        ASSERT_EQ(dstLen, c.data.size());
        EXPECT_EQ(Bytes(dst, dst + dstLen), c.data);
        EXPECT_EQ(dst[dstLen], 0x00);
        EXPECT_EQ(status[0], c.sw1);
        EXPECT_EQ(status[1], c.sw2);
        EXPECT_EQ(exchangeState.lastStatusWord[0], c.sw1);
        EXPECT_EQ(exchangeState.lastStatusWord[1], c.sw2);
        // A delivered reply may write its data and one terminating NUL; the loop at the end
        // expects the sentinel from there on. After a failure the loop starts at 0.
        untouchedFrom = dstLen + 1;
    } else {
        EXPECT_EQ(dstLen, lengthSentinel);
        EXPECT_EQ(status[0], sentinel);
        EXPECT_EQ(status[1], sentinel);
        EXPECT_EQ(exchangeState.lastStatusWord[0], 0xAB);
        EXPECT_EQ(exchangeState.lastStatusWord[1], 0xCD);
    }
    // Only two status bytes are written, even though the array has room for more.
    EXPECT_EQ(status[2], sentinel);
    for (size_t i = untouchedFrom; i < sizeof dst; ++i)
        ASSERT_EQ(dst[i], sentinel) << "dst[" << i << "]";
}

// The ETX comes after 601 other bytes, beyond what the 552-byte buffer can take.
std::string overlong() {
    return "\x02" + std::string(600, '0') + "\x03";
}

// The check byte is judged before the length: 04, 90, 00, 3B, 02 and 14 give B9, so the frame
// ending in B8 reports ERR_CHECKSUM although its length is wrong too. The length must be at least
// 2 for the status word, which is why 0000 fails with ERR_FORMAT even though its check byte
// agrees. NUL and EOT end the reply wherever they come, and the good frame behind them is not
// used.
INSTANTIATE_TEST_SUITE_P(
    ReplyRules, Reply,
    testing::Values(
        delivered("WorkedExample", framed("0590003B0214B8"), Bytes{0x3B, 0x02, 0x14}),
        delivered("NoiseBeforeStxIsSkipped", "A\x03\x7F\xFF\x1B" + goodReply,
                  Bytes{0x3B, 0x02, 0x14}),
        delivered("SecondStxStartsTheFrameAfresh",
                  "\x02"
                  "0590" +
                      goodReply,
                  Bytes{0x3B, 0x02, 0x14}),
        delivered("OddLastCharacterIsIgnored",
                  framed("0590003B0214B8"
                         "F"),
                  Bytes{0x3B, 0x02, 0x14}),
        delivered("StatusWordOnly", framed("02900092"), Bytes{}),
        delivered("LargestReply", replyFrame(0x61, 0x10, largestData()), largestData(), 0x61, 0x10),
        rejected("NulInTheNoise", std::string(1, '\0') + goodReply, ERR_ABORTED),
        rejected("EotInTheNoise", "A\x04" + goodReply, ERR_ABORTED),
        rejected("NulInTheFrame",
                 "\x02"
                 "0590" +
                     std::string(1, '\0') + goodReply,
                 ERR_ABORTED),
        rejected("EotInTheFrame",
                 "\x02"
                 "0590\x04" +
                     goodReply,
                 ERR_ABORTED),
        rejected("LowerCaseHexFailsTheCheck", framed("0590003b0214b8"), ERR_CHECKSUM),
        rejected("LowerCaseHexThatPassesBothChecks", framed("0590003a4a6085"), ERR_FORMAT),
        rejected("BadCheckByte", framed("0590003B0214B9"), ERR_CHECKSUM),
        rejected("BadCheckAndBadLength", framed("0490003B0214B8"), ERR_CHECKSUM),
        rejected("LengthByteTooSmall", framed(checkedText({0x04, 0x90, 0x00, 0x3B, 0x02, 0x14})),
                 ERR_FORMAT),
        rejected("LengthByteTooLarge", framed(checkedText({0x06, 0x90, 0x00, 0x3B, 0x02, 0x14})),
                 ERR_FORMAT),
        rejected("EmptyFrame", "\x02\x03", ERR_FORMAT),
        rejected("LengthZero", framed("0000"), ERR_FORMAT),
        rejected("LengthOne", framed(checkedText({0x01, 0x90})), ERR_FORMAT),
        rejected("NoEtxWithinTheBuffer", overlong(), ERR_FORMAT),
        rejected("SilenceMidFrame",
                 "\x02"
                 "0590",
                 ERR_RECEIVE_TIMEOUT),
        rejected("OnlyNoise", "ABC", ERR_RECEIVE_TIMEOUT)),
    testsupport::RowName());

// The raw frame never goes past the 552-byte receive buffer, however much the
// reader sends; noise before STX takes no room. A line that keeps sending
// (noise, or frames dropped by a fresh STX) ends the reply once more than a
// buffer's worth of bytes fell outside the frame, however slowly they come.
struct BufferCase {
    const char *name;
    std::string wire;
    int result;
    size_t reads;
    size_t missesBeforeEachByte;
};

class ReceiveBuffer : public testing::TestWithParam<BufferCase> {
  protected:
    void SetUp() override {
        fake::freshStart();
        openPort("/dev/ttyTEST");
        std::memset(area, '#', sizeof area);
    }

    // The 64 bytes behind the buffer belong to no frame; they are there to show a write past the
    // end.
    char area[receiveBufferSize + 64];
};

TEST_P(ReceiveBuffer, IsNeverWrittenPastItsEnd) {
    const BufferCase &c = GetParam();
    // The script is built byte by byte, with the misses queued ahead of the byte they delay. With
    // 149 misses each byte arrives at the last of its 150 attempts.
    for (char byte : c.wire) {
        for (size_t miss = 0; miss < c.missesBeforeEachByte; ++miss)
            fake::queueOutcome(fake::Read::Timeout);
        fake::queueBytes(std::string(1, byte));
    }
    EXPECT_EQ(collectFrame(area, retries), c.result);
    EXPECT_EQ(fake::readCalls(), c.reads);
    // A positive result is the number of characters gathered, with the terminator right behind
    // them.
    if (c.result > 0) {
        EXPECT_EQ(area[c.result], '\0');
    }
    for (size_t i = receiveBufferSize; i < sizeof area; ++i)
        ASSERT_EQ(area[i], '#') << "area[" << i << "]";
}

std::string repeated(const std::string &piece, size_t times) {
    std::string all;
    for (size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

// 551 characters with STX and ETX, which leaves exactly one place in the 552-byte buffer for the
// terminator.
const std::string fullFrame = "\x02" + std::string(549, '0') + "\x03";

// The reads show where reception stopped. Noise takes one read per byte, so 552 skipped bytes and
// the 551 of the frame make 1103. In the restart row 111 pieces of five bytes are 555, and the STX
// that drops the last of them is read number 556.
INSTANTIATE_TEST_SUITE_P(
    ReplyRules, ReceiveBuffer,
    testing::Values(BufferCase{"FrameFillingTheBufferIsGathered", fullFrame, 551, 551, 0},
                    BufferCase{"NoiseTakesNoRoom", std::string(552, 'x') + fullFrame, 551, 1103, 0},
                    BufferCase{"ReceptionStopsAfter551BytesWithoutEtx",
                               "\x02" + std::string(1000, '0') + "\x03", ERR_FORMAT, 551, 0},
                    // Bytes 1..552 of noise are skipped; the 553rd ends the reply.
                    BufferCase{"EndlessNoiseEndsTheReply", std::string(2000, 'x') + fullFrame,
                               ERR_FORMAT, 553, 0},
                    // Each fresh STX drops five bytes; the 111th takes them past 552.
                    BufferCase{"EndlessRestartsEndTheReply",
                               repeated("\x02"
                                        "0000",
                                        400) +
                                   fullFrame,
                               ERR_FORMAT, 556, 0},
                    // One byte every 150th attempt (just under 300 s apart on a real line)
                    // never lets the attempts run out, and still the reply ends.
                    BufferCase{"SlowBabblerEndsTheReply", std::string(600, 'x') + fullFrame,
                               ERR_FORMAT, 553 * 150, 149}),
    testsupport::RowName());

// What the link tells our serial layer of the bytes still due, so that the
// layer can gather them at the line's pace: once STX is in, the rest of the
// shortest frame (a status word alone); once the length byte is in, the rest
// of this frame; after a fresh STX the shortest frame's rest again; and
// nothing once the reply has ended, however it ended.
struct ExpectationCase {
    const char *name;
    std::string wire;
    int result;
    std::vector<fake::Expectation> expected;
};

std::ostream &operator<<(std::ostream &out, const ExpectationCase &c) {
    return out << c.name;
}

class ReplyExpectations : public testing::TestWithParam<ExpectationCase> {};

TEST_P(ReplyExpectations, FollowTheFrameAndEndWithNothing) {
    const ExpectationCase &c = GetParam();
    fake::freshStart();
    openPort("/dev/ttyTEST");
    fake::queueBytes(c.wire);
    unsigned char dst[254];
    uint32_t dstLen = 0;
    unsigned char status[2];
    ASSERT_EQ(readReply(dst, &dstLen, retries, status), c.result);
    const std::vector<fake::Expectation> &got = fake::expectations();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].afterReads, c.expected[i].afterReads) << "expectation " << i;
        EXPECT_EQ(got[i].count, c.expected[i].count) << "expectation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReplyRules, ReplyExpectations,
    testing::Values(
        // STX, then 05: 2 x 6 characters and ETX are due; 16 reads in all.
        ExpectationCase{"WorkedExample", framed("0590003B0214B8"), 0, {{1, 9}, {3, 13}, {16, 0}}},
        ExpectationCase{
            "LongestReply", replyFrame(0x90, 0x00, largestData()), 0, {{1, 9}, {3, 513}, {516, 0}}},
        ExpectationCase{
            "NoiseBeforeStx", "AB" + framed("0590003B0214B8"), 0, {{3, 9}, {5, 13}, {18, 0}}},
        ExpectationCase{"RestartedAfterItsLengthByte",
                        "\x02"
                        "FF90" +
                            framed("0590003B0214B8"),
                        0,
                        {{1, 9}, {3, 513}, {6, 9}, {8, 13}, {21, 0}}},
        ExpectationCase{"RestartedBeforeItsLengthByte",
                        "\x02"
                        "F" +
                            framed("0590003B0214B8"),
                        0,
                        {{1, 9}, {3, 9}, {5, 13}, {18, 0}}},
        ExpectationCase{"ShorterThanItsLengthByte",
                        framed("FF9000FF"),
                        ERR_CHECKSUM,
                        {{1, 9}, {3, 513}, {10, 0}}},
        ExpectationCase{"AbandonedWithEot",
                        "\x02"
                        "0590\x04",
                        ERR_ABORTED,
                        {{1, 9}, {3, 13}, {6, 0}}},
        ExpectationCase{"SilentAfterItsLengthByte",
                        "\x02"
                        "05",
                        ERR_RECEIVE_TIMEOUT,
                        {{1, 9}, {3, 13}, {3 + retries, 0}}},
        ExpectationCase{"SilentFromTheStart", "", ERR_RECEIVE_TIMEOUT, {{retries, 0}}}),
    testsupport::RowName());

} // namespace
