// SPDX-License-Identifier: Apache-2.0
// After a failed exchange the reader may still be sending, or may answer
// late: no later command on that port may take such an answer for its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_comm.h"
#include "library_state.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::closingSequence;
using testsupport::framed;
using testsupport::openingSequence;
using testsupport::powerUpSlot0Frame;
using testsupport::replyFrame;

const char portName[] = "/dev/ttyTEST";
const char otherPort[] = "/dev/ttyOTHER";
const std::string goodReply = replyFrame(0x90, 0x00, {0x3B, 0x02, 0x14});
const std::string otherReply = replyFrame(0x90, 0x00, {0x3B, 0x7F});
const std::string badCheck = framed("0590003B0214B9");

class Settling : public testing::Test {
  protected:
    void SetUp() override { fake::freshStart(); }

    int powerUp(const char *port = portName) {
        atrLen = 0xAAAA;
        std::memset(atr, 0xEE, sizeof atr);
        return vuroVodPowerUp(0, atr, &atrLen, port);
    }

    // A fresh script for the next call, the library's state kept.
    static void nextCall() { fake::reset(); }

    // The reads that wait for the line to fall silent.
    static size_t listens() { return fake::readsWaiting(VUROVOD_QUIET_MS); }

    // Index of the first call named name after from, or the call count.
    static size_t firstAfter(const std::string &name, size_t from = 0) {
        const std::vector<std::string> names = fake::callNames();
        for (size_t i = from; i < names.size(); ++i) {
            if (names[i] == name)
                return i;
        }
        return names.size();
    }

    // Index of the first read made with the quiet time-out.
    static size_t firstListen() { return fake::firstReadWaiting(VUROVOD_QUIET_MS); }

    unsigned char atr[300];
    uint32_t atrLen = 0;
};

// How the failing call ends, and what the next one on the port does first.
struct FailureCase {
    const char *name;
    std::string reply; // what the reader sends, the failure included
    std::string rest;  // what it goes on sending after the library gave up
    int result;
};

class AfterAFailure : public Settling, public testing::WithParamInterface<FailureCase> {};

TEST_P(AfterAFailure, TheLineIsReadUntilSilentAndTheNextCallListensBeforeAndAfter) {
    const FailureCase &c = GetParam();
    fake::queueBytes(c.reply + c.rest);
    ASSERT_EQ(powerUp(), c.result);
    // Everything the reader still sent is read before the closing sequence,
    // then one read hears silence.
    EXPECT_EQ(fake::readCalls(), c.reply.size() + c.rest.size() + 1 + (c.reply.empty() ? 150 : 0));
    EXPECT_LT(firstListen(), fake::callNames().size());
    EXPECT_GT(fake::calls().size(), firstAfter("WriteFile", firstListen()));
    EXPECT_EQ(fake::written(), std::string(openingSequence) + powerUpSlot0Frame + closingSequence);

    nextCall();
    fake::queueOutcome(fake::Read::Timeout); // the line has fallen silent
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);
    // One listen before anything is written, one after the reply.
    EXPECT_EQ(listens(), 2u);
    EXPECT_LT(firstListen(), firstAfter("WriteFile"));
    EXPECT_EQ(atrLen, 3u);

    nextCall();
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);
    EXPECT_EQ(listens(), 0u) << "a settled port waits for nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Settling, AfterAFailure,
    testing::Values(FailureCase{"NoReply", "", "", ERR_RECEIVE_TIMEOUT},
                    FailureCase{"Abandoned",
                                "\x02"
                                "0590\x04",
                                "003B0214B8\x03", ERR_ABORTED},
                    FailureCase{"BadCheckByte", badCheck, "junk", ERR_CHECKSUM},
                    FailureCase{"NeverEnded", std::string("\x02") + std::string(551, '0'),
                                std::string(300, '0') + "\x03", ERR_FORMAT}),
    testsupport::RowName());

TEST_F(Settling, ACleanExchangeAndAListedStatusWordWaitForNothing) {
    fake::queueBytes(replyFrame(0x6A, 0x82));
    ASSERT_EQ(powerUp(), 0xE7);
    nextCall();
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);
    EXPECT_EQ(listens(), 0u);
}

TEST_F(Settling, OnlyThePortThatFailedIsSettled) {
    fake::queueBytes(badCheck);
    ASSERT_EQ(powerUp(), ERR_CHECKSUM);
    nextCall();
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(otherPort), 0);
    EXPECT_EQ(listens(), 0u);
}

TEST_F(Settling, APortThatDidNotOpenCarriedNothingToSettle) {
    fake::failOpen();
    ASSERT_EQ(powerUp(), ERR_RECEIVE_TIMEOUT);
    EXPECT_EQ(listens(), 0u);
    nextCall();
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);
    EXPECT_EQ(listens(), 0u);
}

TEST_F(Settling, AReplyFollowedByMoreBytesMayAnswerAnEarlierCommandAndIsNotDelivered) {
    fake::queueBytes(badCheck);
    ASSERT_EQ(powerUp(), ERR_CHECKSUM);

    // The reader answers the failed command late: its reply, then this one's.
    nextCall();
    fake::queueOutcome(fake::Read::Timeout); // silent while the card works
    fake::queueBytes(otherReply + goodReply);
    EXPECT_EQ(powerUp(), ERR_FORMAT);
    EXPECT_EQ(atrLen, 0xAAAAu);
    EXPECT_EQ(atr[0], 0xEE);
    EXPECT_EQ(exchangeState.lastStatusWord[0], 0);
    // What followed was read away before the close.
    EXPECT_EQ(fake::readCalls(), 1 + otherReply.size() + goodReply.size() + 1);

    nextCall();
    fake::queueOutcome(fake::Read::Timeout);
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);
    EXPECT_EQ(atrLen, 3u);
    EXPECT_EQ(atr[1], 0x02);
}

TEST_F(Settling, ALineThatNeverFallsSilentGetsNothingWrittenAndKeepsFailing) {
    fake::queueBytes(badCheck);
    fake::whenScriptEnds(fake::Read::Byte); // noise without end
    ASSERT_EQ(powerUp(), ERR_CHECKSUM);
    // The failing call stops listening once the bound is reached.
    EXPECT_GE(fake::clockMs(), static_cast<ULONGLONG>(VUROVOD_SETTLE_MS));
    EXPECT_LE(fake::clockMs(), static_cast<ULONGLONG>(VUROVOD_SETTLE_MS) + 100);

    for (int call = 0; call < 2; ++call) {
        nextCall();
        fake::whenScriptEnds(fake::Read::Byte);
        EXPECT_EQ(powerUp(), ERR_FORMAT);
        EXPECT_EQ(fake::written(), "");
        EXPECT_EQ(firstAfter("CloseHandle") + 1, fake::callNames().size());
        EXPECT_GE(fake::clockMs(), static_cast<ULONGLONG>(VUROVOD_SETTLE_MS));
        EXPECT_LE(fake::clockMs(), static_cast<ULONGLONG>(VUROVOD_SETTLE_MS) + 100);
    }

    nextCall();
    fake::queueOutcome(fake::Read::Timeout);
    fake::queueBytes(goodReply);
    EXPECT_EQ(powerUp(), 0) << "a line that fell silent is used again";
}

TEST_F(Settling, ALineThatBreaksWhileSettlingIsSettledByTheNextCall) {
    fake::queueBytes(badCheck);
    fake::queueOutcome(fake::Read::Fail); // hung up
    ASSERT_EQ(powerUp(), ERR_CHECKSUM);
    EXPECT_EQ(fake::readCalls(), badCheck.size() + 1);

    nextCall();
    fake::queueBytes("\x03"
                     "late"); // what the reader still had to send
    fake::queueOutcome(fake::Read::Timeout);
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);
    EXPECT_EQ(atrLen, 3u);
    // The late bytes were read before anything was written.
    EXPECT_LT(firstAfter("ReadFile"), firstAfter("WriteFile"));
}

} // namespace
