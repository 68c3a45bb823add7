// SPDX-License-Identifier: Apache-2.0
// Powering up the card in a slot, through the scripted serial calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_comm.h"
#include "library_state.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::closingSequence;
using testsupport::framed;
using testsupport::openingSequence;
using testsupport::powerUpSlot0Frame;
using testsupport::replyFrame;

// Runs vuroVodPowerUp against a scripted reader and checks what the caller gets back: the result
// code, the answer bytes, their length and the status kept in the library's global state. Each
// test queues the reader's reply first, then calls powerUp, then looks at the buffers and at what
// was written to the line. The fixture fills the outputs and the global state with known values
// beforehand, so that a missing write shows as clearly as a wrong one.
const unsigned char sentinel = 0xEE;
// No reply can have this length, since its length byte counts at most 255, so an atrLen still
// equal to it was not written.
const uint32_t lengthSentinel = 0xDEADBEEF;
const char earlierMessage[] = "[6A82]earlier";

class PowerUp : public testing::Test {
  protected:
    void SetUp() override {
        fake::freshStart();
        // An earlier exchange is imitated with status word 6A82 and its message, so the tests can
        // tell a kept value from a newly stored one.
        exchangeState.lastStatusWord[0] = 0x6A;
        exchangeState.lastStatusWord[1] = 0x82;
        std::strcpy(libraryState.statusMessage, earlierMessage);
        std::memset(atr, sentinel, sizeof atr);
    }

    int powerUp(int slot = 0) { return vuroVodPowerUp(slot, atr, &atrLen, "/dev/ttyTEST"); }

    unsigned char atr[300];
    uint32_t atrLen = lengthSentinel;
};

TEST_F(PowerUp, OfSlotZeroDeliversTheAnswerOfTheWorkedExample) {
    fake::queueBytes(framed("0590003B0214B8"));
    ASSERT_EQ(powerUp(), 0);

    // Written out byte for byte, as the one check of the sequences that every
    // other test takes from the library: ESC % B, the frame, ESC % A.
    EXPECT_EQ(fake::written(), "\x1B\x25\x42\x02"
                               "02E100E3"
                               "\x03\x1B\x25\x41");
    // The length byte 05 counts the two status bytes and three data bytes; only the data counts in
    // atrLen. The terminator follows at index 3, and index 4 must still hold the sentinel.
    EXPECT_EQ(atrLen, 3u);
    EXPECT_EQ(Bytes(atr, atr + 5), (Bytes{0x3B, 0x02, 0x14, 0x00, sentinel}));
    EXPECT_EQ(exchangeState.lastStatusWord[0], 0x90);
    EXPECT_EQ(exchangeState.lastStatusWord[1], 0x00);
    EXPECT_STREQ(libraryState.statusMessage, earlierMessage);
}

// What the host finds in atr for the answers a reader may give.
struct AnswerCase {
    const char *name;
    std::string reply;
    int result;
    Bytes atr; // followed by untouched bytes
    uint32_t atrLen;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PowerUpAnswer : public PowerUp, public testing::WithParamInterface<AnswerCase> {};

TEST_P(PowerUpAnswer, IsDeliveredToTheHost) {
    const AnswerCase &c = GetParam();
    fake::queueBytes(c.reply);
    ASSERT_EQ(powerUp(), c.result);
    EXPECT_EQ(atrLen, c.atrLen);
    // One sentinel is added behind the expected bytes to catch a write past the terminator. With
    // an empty list the comparison is just atr[0] against the sentinel, which proves that nothing
    // was delivered.
    Bytes expected = c.atr;
    expected.push_back(sentinel);
    EXPECT_EQ(Bytes(atr, atr + expected.size()), expected);
}

// The change after a leading 18 goes to index 1 whatever the length. With three bytes it replaces
// 05 by 02; with one byte it lands on the terminator, while atrLen stays 1. A status word other
// than 9000 still delivers its data, but a reply that fails as a frame leaves both outputs alone.
INSTANTIATE_TEST_SUITE_P(
    PowerUp, PowerUpAnswer,
    testing::Values(
        AnswerCase{"StartingWith18HasItsSecondByteReportedAs02",
                   replyFrame(0x90, 0x00, {0x18, 0x05, 0x06}),
                   0,
                   {0x18, 0x02, 0x06, 0x00},
                   3},
        AnswerCase{"SingleByte18HasItsTerminatorReplacedBy02",
                   replyFrame(0x90, 0x00, {0x18}),
                   0,
                   {0x18, 0x02},
                   1},
        AnswerCase{"NotStartingWith18IsLeftAsItCame",
                   replyFrame(0x90, 0x00, {0x3B, 0x18, 0x05}),
                   0,
                   {0x3B, 0x18, 0x05, 0x00},
                   3},
        AnswerCase{"StartingWith18UnderAFailedStatusIsLeftAsItCame",
                   replyFrame(0x60, 0x04, {0x18, 0x05}),
                   0xA2,
                   {0x18, 0x05, 0x00},
                   2},
        AnswerCase{"NoCardGives251WithTheDataCarried",
                   replyFrame(0x60, 0x00, {0xAA, 0xBB}),
                   251,
                   {0xAA, 0xBB, 0x00},
                   2},
        AnswerCase{"NoCardWithoutData", replyFrame(0x60, 0x00), 251, {0x00}, 0},
        AnswerCase{"UnlistedStatusWithTheDataCarried",
                   replyFrame(0x6C, 0x10, {0x3B}),
                   ERR_UNLISTED_STATUS,
                   {0x3B, 0x00},
                   1},
        AnswerCase{"NoReplyDeliversNothing", "", ERR_RECEIVE_TIMEOUT, {}, lengthSentinel},
        AnswerCase{"AbandonedReplyDeliversNothing", "\x04", ERR_ABORTED, {}, lengthSentinel},
        AnswerCase{
            "BadCheckDeliversNothing", framed("0590003B0214B9"), ERR_CHECKSUM, {}, lengthSentinel},
        AnswerCase{
            "BadLengthDeliversNothing", framed("0490003B0214B9"), ERR_FORMAT, {}, lengthSentinel}),
    testsupport::RowName());

// The lower-case pairs 3a and 4a decode to 30 and 40, so the check byte 85 and the length 05 both
// agree, and the reply is refused all the same. The refusal must come before the status word is
// stored.
TEST_F(PowerUp, ReplyFailureKeepsTheLastStatusWordAndMessage) {
    fake::queueBytes(framed("0590003a4a6085"));
    ASSERT_EQ(powerUp(), ERR_FORMAT);
    EXPECT_EQ(exchangeState.lastStatusWord[0], 0x6A);
    EXPECT_EQ(exchangeState.lastStatusWord[1], 0x82);
    EXPECT_STREQ(libraryState.statusMessage, earlierMessage);
}

// Only the low 8 bits of the slot argument reach the reader.
struct SlotCase {
    const char *name;
    int slot;
    const char *frameText;
};

class PowerUpSlot : public PowerUp, public testing::WithParamInterface<SlotCase> {};

TEST_P(PowerUpSlot, SendsTheLowByteOfTheSlotArgument) {
    fake::queueBytes(replyFrame(0x90, 0x00, {0x3B}));
    ASSERT_EQ(powerUp(GetParam().slot), 0);
    EXPECT_EQ(fake::written(),
              std::string(openingSequence) + framed(GetParam().frameText) + closingSequence);
}

// 0x1234 keeps 34, and 02, E1 and 34 give the check byte D7. Minus one keeps FF, so its frame is
// the same as that of slot 255.
INSTANTIATE_TEST_SUITE_P(PowerUp, PowerUpSlot,
                         testing::Values(SlotCase{"Slot1", 1, "02E101E2"},
                                         SlotCase{"Slot255", 255, "02E1FF1C"},
                                         SlotCase{"Slot256IsSlot0", 256, "02E100E3"},
                                         SlotCase{"MinusOneIsSlot255", -1, "02E1FF1C"},
                                         SlotCase{"Slot0x1234IsSlot0x34", 0x1234, "02E134D7"}),
                         testsupport::RowName());

} // namespace
