// SPDX-License-Identifier: Apache-2.0
// The emulator's T=0 cards through the real library: the frames one by one,
// then whole commands carried over them as the client and the driver carry
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_line.h"
#include "support.h"
#include "transfer.h"
#include "vurovod.h"

namespace e2e {
namespace {

using Bytes = sim::Bytes;

// The data count is not held here: exchange() takes it from data.size(). An le of 0 is passed to
// the library as it stands.
struct Frame {
    unsigned char cla, ins, p1, p2;
    Bytes data;
    unsigned char le;
};

struct Heard {
    size_t length; // data bytes
    unsigned char sw1, sw2;
};

// Sends one frame to slot 0 in one library call. VUROVOD_HAS_REPLY must hold for error statuses
// too, since the rows below expect 69 85 and 6D 00 as ordinary answers. The check does not stop
// the caller: without a reply the zeroed status block is what comes back.
Heard exchange(const ReaderLine &line, const Frame &frame, Bytes *data = nullptr) {
    unsigned char response[VUROVOD_RESPONSE_BUFFER_SIZE];
    unsigned char length = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE] = {};
    // Gives the library a real address when there are no data, because data() of an empty vector
    // may be null.
    const unsigned char none = 0;
    const int result = vuroVodCommunication(0, frame.cla, frame.ins, frame.p1, frame.p2,
                                            static_cast<int>(frame.data.size()),
                                            frame.data.empty() ? &none : frame.data.data(),
                                            frame.le, response, &length, status, line.port());
    EXPECT_TRUE(VUROVOD_HAS_REPLY(result)) << result;
    if (data != nullptr)
        data->assign(response, response + length);
    return Heard{length, status[0], status[1]};
}

sim::Options withCard(sim::CardModel model) {
    sim::Options options = sim::defaultOptions();
    options.card = model;
    return options;
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test's frames still
// go out after a failed power-up.
void powerUp(const ReaderLine &line) {
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t length = 0;
    ASSERT_EQ(vuroVodPowerUp(0, atr, &length, line.port()), 0);
}

const Frame selectEf = {0x00, 0xA4, 0x00, 0x00, {0x10, 0x01}, 0x00};

// The le given is the number of bytes to fetch. The rows ask for 253 at most in one frame, so a
// 256-byte answer takes two of these: 253, then 3.
Frame getResponse(unsigned char le) {
    return Frame{0x00, 0xC0, 0x00, 0x00, {}, le};
}

struct StepRow {
    Frame frame;
    Heard heard;
};

// One card and the frames sent to it in order, each with the answer it must get. Later steps rely
// on what earlier ones left in the card, so steps cannot be reordered freely.
struct CardRow {
    std::string name;
    sim::CardModel model;
    std::vector<StepRow> steps;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a
    // dump of its bytes.
    friend void PrintTo(const CardRow &row, std::ostream *os) { *os << row.name; }
};

class T0Card : public testing::TestWithParam<CardRow> {};

// Each row has a reader line of its own, so nothing waiting in one row's card reaches another. A
// mismatch does not stop the row; the frame index in the message tells which step went wrong.
TEST_P(T0Card, AnswersEachFrameAsAT0CardDoes) {
    const CardRow &row = GetParam();
    ReaderLine line(withCard(row.model));
    powerUp(line);
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Heard heard = exchange(line, row.steps[i].frame);
        const Heard &want = row.steps[i].heard;
        EXPECT_EQ(heard.length, want.length) << "frame " << i;
        EXPECT_EQ(heard.sw1, want.sw1) << "frame " << i;
        EXPECT_EQ(heard.sw2, want.sw2) << "frame " << i;
    }
}

// Byte i holds i modulo 256, so counting(300) runs 00 to FF and then 00 to 2B.
Bytes counting(size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<unsigned char>(i));
    return bytes;
}

// 61 xx tells how many bytes wait, with 61 00 for 256 or more: of 256 bytes, 253 are taken, 61 03
// announces the rest, and a further GET RESPONSE gets 69 85 because nothing is left. Of 4096
// bytes, 3843 remain after the first 253, hence 61 00 again. The read at offset 0x0122 = 290 finds
// only 10 bytes, so the card names the right length with 6C 0A. Class 10 marks a command part with
// more to follow: 247 + 53 = 300 bytes, answered only after the last part.
INSTANTIATE_TEST_SUITE_P(
    Emulator, T0Card,
    testing::Values(CardRow{"A256ByteReadInTwoFrames",
                            sim::CardModel::T0,
                            {{selectEf, {0, 0x90, 0x00}},
                             {{0x00, 0xB0, 0x00, 0x00, {}, 0x00}, {0, 0x61, 0x00}},
                             {getResponse(253), {253, 0x61, 0x03}},
                             {getResponse(3), {3, 0x90, 0x00}},
                             {getResponse(3), {0, 0x69, 0x85}}}},
                    CardRow{"TheRightLeIsAnsweredAtOnce",
                            sim::CardModel::T0,
                            {{selectEf, {0, 0x90, 0x00}},
                             {{0x00, 0xB0, 0x00, 0x00, {}, 0x10}, {16, 0x90, 0x00}}}},
                    CardRow{"AWrongLeGets6Cxx",
                            sim::CardModel::T0,
                            {{selectEf, {0, 0x90, 0x00}},
                             {{0x00, 0xB0, 0x01, 0x22, {}, 0x00}, {0, 0x6C, 0x0A}},
                             {{0x00, 0xB0, 0x01, 0x22, {}, 0x0A}, {10, 0x90, 0x00}}}},
                    CardRow{"FourKilobytesIn61xxSteps",
                            sim::CardModel::T0,
                            {{{0x00, 0xCA, 0x10, 0x00, {}, 0x00}, {0, 0x61, 0x00}},
                             {getResponse(253), {253, 0x61, 0x00}}}},
                    CardRow{"ACase4AnswerWaitsForGetResponse",
                            sim::CardModel::T0,
                            {{{0x00, 0x2A, 0x9E, 0x9A, {1, 2, 3}, 0x00}, {0, 0x61, 0x03}},
                             {getResponse(3), {3, 0x90, 0x00}}}},
                    CardRow{"AChainIsCarriedOutAtItsEnd",
                            sim::CardModel::T0,
                            {{{0x10, 0x2A, 0x9E, 0x9A, counting(247), 0x00}, {0, 0x90, 0x00}},
                             {{0x00, 0x2A, 0x9E, 0x9A, counting(53), 0x00}, {0, 0x61, 0x03}},
                             {getResponse(3), {3, 0x90, 0x00}}}},
                    CardRow{"EndlessSays61ForEver",
                            sim::CardModel::Endless,
                            {{{0x00, 0xCA, 0x01, 0x00, {}, 0x00}, {0, 0x61, 0x00}},
                             {getResponse(253), {0, 0x61, 0x00}},
                             {getResponse(253), {0, 0x61, 0x00}}}},
                    CardRow{"TheDirectCardKnowsNoneOfIt",
                            sim::CardModel::Direct,
                            {{{0x00, 0xCA, 0x01, 0x00, {}, 0x00}, {0, 0x6D, 0x00}},
                             {getResponse(3), {0, 0x6D, 0x00}}}}),
    testsupport::RowName());

// Whole commands over the library's frames, each frame one call.
struct Line {
    // Carries the const ReaderLine through the callback's plain void pointer without casting its
    // const away.
    const ReaderLine *line;
};

// The callback transferApdu() calls for each frame. It returns true whatever the library said; a
// failed call shows only in reply->result. Answer bytes go straight into reply->data, while length
// and status are copied over afterwards.
bool sendFrame(void *context, const iso7816::Frame &frame, iso7816::FrameReply *reply) {
    const ReaderLine &line = *static_cast<Line *>(context)->line;
    unsigned char length = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE] = {};
    const unsigned char none = 0;
    reply->result = vuroVodCommunication(0, frame.cla, frame.ins, frame.p1, frame.p2, frame.lc,
                                         frame.lc > 0 ? frame.data : &none, frame.le, reply->data,
                                         &length, status, line.port());
    reply->length = length;
    reply->sw[0] = status[0];
    reply->sw[1] = status[1];
    return true;
}

struct Carried {
    iso7816::TransferOutcome outcome;
    Bytes answer;
};

// Runs one whole command through transferApdu(). The answer buffer is static, which keeps it off
// the stack but makes every call share it, so the answer is copied into the result before the next
// call can overwrite it.
Carried carry(const ReaderLine &line, const Bytes &apdu, iso7816::Chaining chaining) {
    static unsigned char answer[iso7816::maxJoined];
    Line context{&line};
    const iso7816::TransferOptions options{true, chaining};
    Carried carried{iso7816::transferApdu(apdu.data(), apdu.size(), options, sendFrame, &context,
                                          answer, sizeof answer),
                    Bytes()};
    carried.answer.assign(answer, answer + carried.outcome.length);
    return carried;
}

// Builds a command with extended lengths: a 00 byte, then the data length in two bytes, high byte
// first, so 300 becomes 01 2C. The closing 00 00 is the extended Le that asks for as much as there
// is. With 300 data bytes the command is 7 + 300 + 2 = 309 bytes long.
Bytes securityOperation(size_t count) {
    Bytes apdu = {0x00,
                  0x2A,
                  0x9E,
                  0x9A,
                  0x00,
                  static_cast<unsigned char>(count >> 8),
                  static_cast<unsigned char>(count)};
    const Bytes data = counting(count);
    apdu.insert(apdu.end(), data.begin(), data.end());
    apdu.push_back(0x00);
    apdu.push_back(0x00);
    return apdu;
}

// The cast keeps the low byte of i, the same byte counting() stores there. Each run of four from a
// multiple of four cancels out, so for 300 the result is 0.
unsigned char xorOfCounting(size_t count) {
    unsigned char x = 0;
    for (size_t i = 0; i < count; ++i)
        x = static_cast<unsigned char>(x ^ i);
    return x;
}

TEST(T0Transfer, LongAnswersComeWholeAndLongCommandsReachTheCard) {
    ReaderLine line(withCard(sim::CardModel::T0));
    powerUp(line);
    ASSERT_EQ(exchange(line, selectEf).sw1, 0x90);
    Bytes file;
    // Sixteen bytes read in a single frame serve as the reference for the start of the longer read
    // below.
    exchange(line, {0x00, 0xB0, 0x00, 0x00, {}, 0x10}, &file);

    // The last 00 is a short Le and asks for 256 bytes. The three frames are the read itself,
    // answered 61 00, and two GET RESPONSE frames for the data.
    const Carried read = carry(line, {0x00, 0xB0, 0x00, 0x00, 0x00}, iso7816::Chaining::Off);
    ASSERT_EQ(read.outcome.problem, iso7816::TransferProblem::None);
    EXPECT_EQ(read.outcome.frames, 3);
    EXPECT_EQ(read.answer.size(), 256u);
    EXPECT_EQ(Bytes(read.answer.begin(), read.answer.begin() + 16), file);

    // Here the three closing zeros are an extended Le, so the answer may exceed 256 bytes.
    // Comparing with counting(4096) shows a piece lost, repeated or out of place where the joined
    // frames meet.
    const Carried data =
        carry(line, {0x00, 0xCA, 0x10, 0x00, 0x00, 0x00, 0x00}, iso7816::Chaining::Off);
    ASSERT_EQ(data.outcome.problem, iso7816::TransferProblem::None);
    EXPECT_EQ(data.answer, counting(4096));
    EXPECT_EQ(data.outcome.sw[0], 0x90);

    // The answer holds the length the card put together, 01 2C for 300, and the XOR of those
    // bytes, so both ways of splitting must deliver the same data.
    for (const iso7816::Chaining chaining :
         {iso7816::Chaining::Chain, iso7816::Chaining::Envelope}) {
        const Carried hash = carry(line, securityOperation(300), chaining);
        ASSERT_EQ(hash.outcome.problem, iso7816::TransferProblem::None);
        EXPECT_EQ(hash.answer, (Bytes{0x01, 0x2C, xorOfCounting(300)}));
    }
    // With chaining off, 300 bytes cannot go out, as one frame's length byte reaches 255 at most;
    // the transfer must report that.
    EXPECT_EQ(carry(line, securityOperation(300), iso7816::Chaining::Off).outcome.problem,
              iso7816::TransferProblem::CommandTooLong);
}

// This card answers each GET RESPONSE with 61 00 and no data, so no status ever ends the transfer.
// The limit of maxFrames must do it, and the count shows that it stopped exactly there.
TEST(T0Transfer, ACardThatSays61ForEverEndsInAnError) {
    ReaderLine line(withCard(sim::CardModel::Endless));
    powerUp(line);
    const Carried endless =
        carry(line, {0x00, 0xCA, 0x01, 0x00, 0x00, 0x00, 0x00}, iso7816::Chaining::Off);
    EXPECT_EQ(endless.outcome.problem, iso7816::TransferProblem::Endless);
    EXPECT_EQ(endless.outcome.frames, iso7816::maxFrames);
}

} // namespace
} // namespace e2e
