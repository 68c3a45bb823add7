// SPDX-License-Identifier: Apache-2.0
// The IFD handler as pcscd calls it, over a fake of the library's exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "fake_exports.h"
#include "port.h"
#include "presence.h"
#include "support.h"
#include "temp_dir.h"
#include "vurovod.h"

namespace {

using Bytes = std::vector<unsigned char>;
using fake::Answer;
using fake::Kind;

// A character device that exists on every machine; the fake never opens it.
char port[] = "/dev/null";
// The options follow the path after a colon. The arrays are not const because the handler's entry
// point takes a plain char pointer.
char twoSlots[] = "/dev/null:slots=2";

const Answer noCard{0xFB, {}, 0x60, 0x00};
const Answer notPowered{0xE3, {}, 0x60, 0x06};
// A powered card refuses the probe's class.
const Answer cardRefusesProbe{231, {}, 0x6E, 0x00};
const Bytes atr = {0x3B, 0x02, 0x14, 0x50};
const Bytes challengeApdu = {0x00, 0x84, 0x00, 0x00, 0x08};
const Answer challenge{0, {1, 2, 3, 4, 5, 6, 7, 8}, 0x90, 0x00};

bool isProbe(const fake::Call &call) {
    return call.kind == Kind::Command && call.cla == 0xFF && call.ins == 0x00;
}

struct Response {
    RESPONSECODE code;
    Bytes bytes;
};

// capacity is only what the driver is told. The real buffer keeps its full size, so a test can
// claim a small one, such as 11 bytes, and an overrun by the driver would still land in owned
// memory.
Response transmit(DWORD lun, const Bytes &apdu, DWORD capacity = MAX_BUFFER_SIZE) {
    SCARD_IO_HEADER pci{SCARD_PROTOCOL_T0, 8};
    SCARD_IO_HEADER received{};
    Bytes out(MAX_BUFFER_SIZE);
    DWORD length = capacity;
    // A copy, because the handler takes the command through a pointer to non-const.
    Bytes sent = apdu;
    const RESPONSECODE code = IFDHTransmitToICC(
        lun, pci, sent.data(), static_cast<DWORD>(sent.size()), out.data(), &length, &received);
    // The driver overwrites length with what it returned, so an empty result after a failure shows
    // that it set the length to 0.
    out.resize(length);
    return Response{code, out};
}

// length goes in as the buffer's size and comes back as the answer's length; a failed power-up
// must bring it back as 0 for answer to be empty.
RESPONSECODE powerUp(DWORD lun, Bytes *answer = nullptr) {
    UCHAR buffer[MAX_ATR_SIZE] = {};
    DWORD length = sizeof buffer;
    const RESPONSECODE code = IFDHPowerICC(lun, IFD_POWER_UP, buffer, &length);
    if (answer != nullptr)
        *answer = Bytes(buffer, buffer + length);
    return code;
}

// A reader of its own on deviceName with a powered card; the calls so far forgotten.
void openPowered(DWORD lun, char *deviceName) {
    // An ASSERT that fails in here leaves this helper only; the calling test goes on.
    fake::reset();
    ASSERT_EQ(IFDHCreateChannelByName(lun, deviceName), IFD_SUCCESS);
    fake::script(Answer{0, atr, 0x90, 0x00});
    ASSERT_EQ(powerUp(lun), IFD_SUCCESS);
    // With the power-up forgotten, the test's own first call is calls()[0].
    fake::reset();
}

// Returns the attribute's single byte, or -1 when the tag is refused or the value is not one byte
// long. No byte value can be mistaken for -1.
int byteCapability(DWORD lun, DWORD tag) {
    UCHAR value[8] = {};
    DWORD length = sizeof value;
    if (IFDHGetCapabilities(lun, tag, &length, value) != IFD_SUCCESS || length != 1)
        return -1;
    return value[0];
}

// Gives each test a freshly opened reader at lun 0 with an unpowered slot and an empty script. A
// call that finds no script gets result 0 with 90 00, so tests script just the answers that matter
// to them.
class Handler : public testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        ASSERT_EQ(IFDHCreateChannelByName(0, port), IFD_SUCCESS);
    }
    void TearDown() override {
        // Goes before the close, which may send a power-down: that call would wait on a fake still
        // held, and an abandoned one could take an answer meant for the next test.
        fake::settle();
        IFDHCloseChannel(0);
    }
    // A powered card, as after pcscd's power-up; the calls so far forgotten.
    void powered() {
        fake::script(Answer{0, atr, 0x90, 0x00});
        ASSERT_EQ(powerUp(0), IFD_SUCCESS);
        fake::reset();
    }
};

// The low half of the lun is the slot and the high half the reader, so 0x10001 is slot 1 of the
// same device as 0x10000. With slots=2 the valid slots are 0 and 1, and 0x10002 is refused.
TEST(Channel, EverySlotOfTheDeviceNameIsAReader) {
    ASSERT_EQ(IFDHCreateChannelByName(0x10000, twoSlots), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(0x10001, twoSlots), IFD_SUCCESS);
    EXPECT_EQ(byteCapability(0x10000, TAG_IFD_SLOTS_NUMBER), 2);
    // The two flags tell pcscd that different readers may be called in parallel, but that it must
    // serialise calls to the slots of this one.
    EXPECT_EQ(byteCapability(0x10000, TAG_IFD_THREAD_SAFE), 1);
    EXPECT_EQ(byteCapability(0x10000, TAG_IFD_SLOT_THREAD_SAFE), 0);
    EXPECT_NE(IFDHCreateChannelByName(0x10002, twoSlots), IFD_SUCCESS);

    fake::reset();
    fake::script(Answer{0, atr, 0x90, 0x00});
    EXPECT_EQ(powerUp(0x10001), IFD_SUCCESS);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].slot, 1);
    // The library gets the bare path: the slots option has been cut off.
    EXPECT_EQ(fake::calls()[0].port, "/dev/null");
    EXPECT_EQ(IFDHCloseChannel(0x10001), IFD_SUCCESS);
    EXPECT_EQ(IFDHCloseChannel(0x10000), IFD_SUCCESS);
}

TEST(Channel, WhatCannotBeAReaderIsRefused) {
    char badSlots[] = "/dev/null:slots=0";
    EXPECT_NE(IFDHCreateChannelByName(0x20000, badSlots), IFD_SUCCESS);
    EXPECT_NE(IFDHCreateChannel(0x20000, 0x3F8), IFD_SUCCESS);
    EXPECT_NE(IFDHCloseChannel(0x20000), IFD_SUCCESS);
}

struct CaseRow {
    std::string name;
    Bytes apdu;
    int lc;
    Bytes data;
    int le;
};

// Runs once per row: an APDU as the application sends it, and the separate fields the library must
// be called with. An absent Lc or Le is expected as 0.
class ApduCase : public Handler, public testing::WithParamInterface<CaseRow> {};

TEST_P(ApduCase, GoesOnTheWireAsItsFields) {
    powered();
    const CaseRow &row = GetParam();
    ASSERT_EQ(transmit(0, row.apdu).code, IFD_SUCCESS);
    // Taken once, as calls() copies the whole record.
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Command);
    EXPECT_EQ(calls[0].slot, 0);
    EXPECT_EQ(calls[0].cla, row.apdu[0]);
    EXPECT_EQ(calls[0].ins, row.apdu[1]);
    EXPECT_EQ(calls[0].p1, row.apdu[2]);
    EXPECT_EQ(calls[0].p2, row.apdu[3]);
    EXPECT_EQ(calls[0].lc, row.lc);
    EXPECT_EQ(calls[0].data, row.data);
    EXPECT_EQ(calls[0].le, row.le);
}

// The length decides how the fifth byte is read. Case 2 is five bytes long, so 08 is Le. In case 4
// the fifth byte is Lc 2, the bytes 10 01 are data, and the one byte left over, 20, is Le 32. Case
// 3 ends right after its two data bytes, so Le stays 0.
INSTANTIATE_TEST_SUITE_P(
    Iso7816, ApduCase,
    testing::Values(
        CaseRow{"Case1", {0x00, 0x70, 0x00, 0x00}, 0, {}, 0},
        CaseRow{"Case2", {0x00, 0x84, 0x00, 0x00, 0x08}, 0, {}, 8},
        CaseRow{"Case3", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, 2, {0x3F, 0x00}, 0},
        CaseRow{"Case4", {0x00, 0xA4, 0x04, 0x00, 0x02, 0x10, 0x01, 0x20}, 2, {0x10, 0x01}, 0x20}),
    testsupport::RowName());

struct RefusedRow {
    std::string name;
    Bytes apdu;
};

class Refused : public Handler, public testing::WithParamInterface<RefusedRow> {};

// The card is powered, so the refusal comes from the APDU's form and not from the state of the
// slot. The empty record shows it was refused before any library call.
TEST_P(Refused, WithNothingSent) {
    powered();
    const Response response = transmit(0, GetParam().apdu);
    EXPECT_NE(response.code, IFD_SUCCESS);
    EXPECT_TRUE(response.bytes.empty());
    EXPECT_TRUE(fake::calls().empty());
}

// A command with lc data bytes and no Le, 5 + lc bytes in all. lc must fit one byte, so 255 is the
// largest usable value.
Bytes caseThree(size_t lc) {
    Bytes apdu = {0x00, 0xD6, 0x00, 0x00, static_cast<unsigned char>(lc)};
    apdu.resize(5 + lc, 0xAB);
    return apdu;
}

INSTANTIATE_TEST_SUITE_P(
    Apdu, Refused,
    testing::Values(RefusedRow{"ExtendedCut", {0x00, 0xA4, 0x00, 0x00, 0x00, 0xFF}},
                    RefusedRow{"ExtendedLc300",
                               [] {
                                   Bytes apdu = {0x00, 0xD6, 0x00, 0x00, 0x00, 0x01, 0x2C};
                                   apdu.resize(7 + 300, 0xAB);
                                   return apdu;
                               }()},
                    RefusedRow{"Lc248", caseThree(248)}, RefusedRow{"Lc255", caseThree(255)},
                    RefusedRow{"Short", {0x00, 0xA4}},
                    RefusedRow{"LcMismatch", {0x00, 0xA4, 0x00, 0x00, 0x04, 0x3F, 0x00}}),
    testsupport::RowName());

// The other side of the boundary that Lc248 tests: 247 data bytes, a command of 252 bytes, still
// go through.
TEST_F(Handler, TheLargestCommandFits) {
    powered();
    EXPECT_EQ(transmit(0, caseThree(247)).code, IFD_SUCCESS);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].lc, 247);
}

struct StatusRow {
    std::string name;
    Answer answer;
};

class StatusWord : public Handler, public testing::WithParamInterface<StatusRow> {};

// A status word that reports an error is still a successful transmission: the handler returns
// IFD_SUCCESS and the application gets the data followed by SW1 and SW2.
TEST_P(StatusWord, ReachesTheApplicationAsBytes) {
    powered();
    const Answer &answer = GetParam().answer;
    fake::script(answer);
    const Response response = transmit(0, {0x00, 0xB0, 0x00, 0x00, 0x00});
    ASSERT_EQ(response.code, IFD_SUCCESS);
    Bytes expected = answer.data;
    expected.push_back(answer.sw1);
    expected.push_back(answer.sw2);
    EXPECT_EQ(response.bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reply, StatusWord,
    testing::Values(StatusRow{"Success", Answer{0, {0x6F, 0x10}, 0x90, 0x00}},
                    StatusRow{"FileNotFound", Answer{231, {}, 0x6A, 0x82}},
                    StatusRow{"InstructionUnknown", Answer{231, {}, 0x6D, 0x00}},
                    StatusRow{"EndOfFileWithData", Answer{231, {1, 2, 3}, 0x62, 0x82}},
                    StatusRow{"TriesLeft", Answer{231, {}, 0x63, 0xC2}},
                    StatusRow{"Largest", Answer{0, Bytes(253, 0x5A), 0x90, 0x00}}),
    testsupport::RowName());

// Ten data bytes and the status word make 12, one more than the 11 offered. Nothing is handed over
// in part: the length comes back as 0.
TEST_F(Handler, AResponseLargerThanTheBufferIsRefused) {
    powered();
    fake::script(Answer{0, Bytes(10, 1), 0x90, 0x00});
    const Response response = transmit(0, {0x00, 0xB0, 0x00, 0x00, 0x0A}, 11);
    EXPECT_EQ(response.code, IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(response.bytes.empty());
}

class ReplyFailure : public Handler, public testing::WithParamInterface<int> {};

// The line is brought back into step on a probe, not on the application's
// next command: the library settles it on the first call after the failure.
TEST_P(ReplyFailure, IsACommunicationErrorAndTheNextApduFollowsAProbe) {
    powered();
    fake::script(Answer{GetParam(), {}, 0, 0});
    const Response failed = transmit(0, challengeApdu);
    EXPECT_EQ(failed.code, IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(failed.bytes.empty());
    fake::script(cardRefusesProbe);
    fake::script(challenge);
    const Response next = transmit(0, challengeApdu);
    EXPECT_EQ(next.code, IFD_SUCCESS);
    EXPECT_EQ(next.bytes.size(), 10u);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(isProbe(calls[1]));
    EXPECT_EQ(calls[2].ins, 0x84);
    // Settled: the next command goes alone, and the card is not probed.
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(fake::calls().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Library, ReplyFailure,
                         testing::Values(ERR_RECEIVE_TIMEOUT, ERR_ABORTED, ERR_CHECKSUM,
                                         ERR_FORMAT));

// The answer is checked twice, as returned by the power-up and as read later through TAG_IFD_ATR,
// which pcscd and applications may ask for at any time.
TEST_F(Handler, PowerUpGivesTheAnswerAndKeepsItForGetCapabilities) {
    fake::script(Answer{0, atr, 0x90, 0x00});
    Bytes answer;
    ASSERT_EQ(powerUp(0, &answer), IFD_SUCCESS);
    EXPECT_EQ(answer, atr);
    UCHAR value[MAX_ATR_SIZE] = {};
    DWORD length = sizeof value;
    ASSERT_EQ(IFDHGetCapabilities(0, TAG_IFD_ATR, &length, value), IFD_SUCCESS);
    EXPECT_EQ(Bytes(value, value + length), atr);
}

TEST_F(Handler, ResetIsPowerDownThenPowerUp) {
    powered();
    // Answers are taken in call order: this one goes to the power-down, the next to the power-up.
    // With the order swapped, the reset would return no answer to reset.
    fake::script(Answer{0, {}, 0x90, 0x00});
    fake::script(Answer{0, atr, 0x90, 0x00});
    UCHAR buffer[MAX_ATR_SIZE];
    DWORD length = sizeof buffer;
    ASSERT_EQ(IFDHPowerICC(0, IFD_RESET, buffer, &length), IFD_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + length), atr);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Kind::PowerDown);
    EXPECT_EQ(calls[1].kind, Kind::PowerUp);
}

TEST_F(Handler, PowerDownClearsTheAnswer) {
    powered();
    DWORD length = 0;
    ASSERT_EQ(IFDHPowerICC(0, IFD_POWER_DOWN, nullptr, &length), IFD_SUCCESS);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].kind, Kind::PowerDown);
    UCHAR value[MAX_ATR_SIZE];
    // The power-down was given length as its output, so it must be set to the buffer's size again
    // before the next query.
    length = sizeof value;
    // A slot without an answer to reset is no error for this tag: the query succeeds with length
    // 0.
    ASSERT_EQ(IFDHGetCapabilities(0, TAG_IFD_ATR, &length, value), IFD_SUCCESS);
    EXPECT_EQ(length, 0u);
}

struct PowerRow {
    std::string name;
    Answer answer;
    RESPONSECODE code;
};

class PowerUpFails : public Handler, public testing::WithParamInterface<PowerRow> {};

// When the reader itself reports the failure, the code is a failed power action; when no reply
// comes at all, it is a communication error. In both cases the caller gets no answer bytes.
TEST_P(PowerUpFails, WithNoAnswer) {
    fake::script(GetParam().answer);
    Bytes answer;
    EXPECT_EQ(powerUp(0, &answer), GetParam().code);
    EXPECT_TRUE(answer.empty());
    // Whatever the failure, no card is left powered and unwatched.
    fake::script(notPowered);
    // The result is ignored here. What counts is the last call it leaves behind: a command with
    // class FF is the probe, so the slot is being asked and not assumed to hold a powered card.
    IFDHICCPresence(0);
    const std::vector<fake::Call> calls = fake::calls();
    EXPECT_EQ(calls.back().kind, Kind::Command);
    EXPECT_EQ(calls.back().cla, 0xFF);
}

// A success whose data are no answer to reset is another command's reply,
// taken from a line out of step (a bare 90 00, GET CHALLENGE's bytes).
INSTANTIATE_TEST_SUITE_P(
    Power, PowerUpFails,
    testing::Values(
        PowerRow{"NoCard", noCard, IFD_ERROR_POWER_ACTION},
        PowerRow{"InvalidAnswer", Answer{0xA2, {}, 0x60, 0x04}, IFD_ERROR_POWER_ACTION},
        PowerRow{"NoReply", Answer{ERR_RECEIVE_TIMEOUT, {}, 0, 0}, IFD_COMMUNICATION_ERROR},
        PowerRow{"EmptyAnswer", Answer{0, {}, 0x90, 0x00}, IFD_COMMUNICATION_ERROR},
        PowerRow{"ChallengeBytes", challenge, IFD_COMMUNICATION_ERROR},
        PowerRow{"HistoricalBytesMissing", Answer{0, {0x3B, 0x04, 0x14, 0x50}, 0x90, 0x00},
                 IFD_COMMUNICATION_ERROR}),
    testsupport::RowName());

TEST_F(Handler, APowerUpAnsweredByAnotherCommandsReplyIsLoggedAndTheNextCommandFollowsAProbe) {
    fake::script(Answer{0, {0x6F, 0x10}, 0x90, 0x00});
    EXPECT_EQ(powerUp(0), IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(fake::loggedWith("slot 0: the reply to the power-up is no answer to reset"));
    // pcscd powers the card up again; the library took that reply for its own,
    // so the driver itself treats the line as after a failure.
    fake::script(Answer{0, atr, 0x90, 0x00});
    ASSERT_EQ(powerUp(0), IFD_SUCCESS);
    fake::reset();
    fake::script(cardRefusesProbe);
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_SUCCESS);
    ASSERT_EQ(fake::calls().size(), 2u);
    EXPECT_TRUE(isProbe(fake::calls()[0]));
}

// Class FF is not a valid class for a card command, which sets the probe apart from application
// traffic in the record. The reply 60 06 reports a card without power, and so a card that is
// present.
TEST_F(Handler, AnIdleSlotIsProbedWithACommandOnlyTheReaderAnswers) {
    fake::script(notPowered);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Command);
    EXPECT_EQ(calls[0].cla, 0xFF);
    // Asked again at once, the slot is not probed again.
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    // The second check came within the probe interval and was answered from the last result.
    EXPECT_EQ(fake::calls().size(), 1u);
}

TEST_F(Handler, AnEmptySlotIsAbsentAndAnInsertionIsSeenAtTheNextProbe) {
    fake::script(noCard);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
    fake::script(notPowered);
    // A check made sooner would repeat the absence without a call, and the scripted reply would
    // stay unused.
    std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::defaultProbeMs));
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(fake::calls().size(), 2u);
}

// Once the card is powered, presence follows from the slot's state alone, as long as no exchange
// fails and the device name does not ask for probes.
TEST_F(Handler, APoweredCardIsNeverProbed) {
    powered();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_TRUE(fake::calls().empty());
}

// MAX_ATR_SIZE is 33, so the fake returns 34 bytes. The power-up still succeeds with the first 33,
// and the log line is the sole sign of the cut.
TEST_F(Handler, AnAnswerToResetOverMaxAtrSizeIsCutAndSaidSo) {
    Bytes longer(MAX_ATR_SIZE + 1, 0x3B);
    fake::script(Answer{0, longer, 0x90, 0x00});
    Bytes answer;
    ASSERT_EQ(powerUp(0, &answer), IFD_SUCCESS);
    longer.resize(MAX_ATR_SIZE);
    EXPECT_EQ(answer, longer);
    EXPECT_TRUE(fake::loggedWith("answer to reset of 34 bytes is cut to 33"));
}

// The reader's own words in answer to a card command: never a card's answer.
struct ReaderWordRow {
    std::string name;
    Answer answer;
    RESPONSECODE code;
    RESPONSECODE presence;      // at the next presence check
    RESPONSECODE presenceAfter; // at the one after, the probe answered 60 06
};

class ReaderWord : public Handler, public testing::WithParamInterface<ReaderWordRow> {};

// Follows one reader reply through three steps: the command fails with no bytes, the next check
// reports the card gone, and a check one interval later finds the unpowered card as a new one.
// pcscd thus sees a removal and then an insertion, which ends the old session.
TEST_P(ReaderWord, IsAnErrorAndTheSlotLearnsFromIt) {
    powered();
    const ReaderWordRow &row = GetParam();
    fake::script(row.answer);
    const Response response = transmit(0, {0x00, 0xB0, 0x00, 0x00, 0x00});
    EXPECT_EQ(response.code, row.code);
    EXPECT_TRUE(response.bytes.empty());
    // The same reply is scripted for both checks, so it does not matter whether the first one
    // probes or relies on what the command taught it: an unused reply serves the second.
    fake::script(notPowered);
    EXPECT_EQ(IFDHICCPresence(0), row.presence);
    fake::script(notPowered);
    std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::defaultProbeMs));
    EXPECT_EQ(IFDHICCPresence(0), row.presenceAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Transmit, ReaderWord,
    testing::Values(ReaderWordRow{"NoCard", noCard, IFD_ICC_NOT_PRESENT, IFD_ICC_NOT_PRESENT,
                                  IFD_ICC_PRESENT},
                    ReaderWordRow{"OldNoCard", Answer{0xFB, {}, 0x01, 0x00}, IFD_ICC_NOT_PRESENT,
                                  IFD_ICC_NOT_PRESENT, IFD_ICC_PRESENT},
                    // Taken out and put back: the session's card is gone once, and
                    // the command says so (a removal, not a failed exchange).
                    ReaderWordRow{"SwappedCard", notPowered, IFD_ICC_NOT_PRESENT,
                                  IFD_ICC_NOT_PRESENT, IFD_ICC_PRESENT},
                    // Whatever else went wrong, the next presence check asks the slot,
                    // and an unpowered card there means the session's card is gone.
                    ReaderWordRow{"CardTimedOut", Answer{0xE2, {}, 0x60, 0x05},
                                  IFD_COMMUNICATION_ERROR, IFD_ICC_NOT_PRESENT, IFD_ICC_PRESENT},
                    ReaderWordRow{"IllegalInstruction", Answer{0x01, {}, 0x60, 0x02},
                                  IFD_COMMUNICATION_ERROR, IFD_ICC_NOT_PRESENT, IFD_ICC_PRESENT},
                    ReaderWordRow{"UnlistedReaderWord", Answer{ERR_UNLISTED_STATUS, {}, 0x60, 0x42},
                                  IFD_COMMUNICATION_ERROR, IFD_ICC_NOT_PRESENT, IFD_ICC_PRESENT}),
    testsupport::RowName());

// pcscd sends a session's commands only to a card it has powered through
// the driver: one the driver does not hold powered is not the session's.
TEST_F(Handler, ACommandForACardTheDriverDidNotPowerIsARemovalAndIsNotSent) {
    fake::script(notPowered); // the probe of a slot not yet asked about
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_TRUE(isProbe(fake::calls()[0]));
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
}

// A card swapped under a session: the session hears of a removal first, its
// commands are not sent to the new card, and the driver never powers a card
// for a command; pcscd powers the new one once it has seen the removal.
TEST_F(Handler, ASwapUnderASessionIsARemovalAndACommandNeverPowersTheCard) {
    powered();
    fake::script(notPowered);
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(fake::calls().size(), 1u);
    fake::script(notPowered); // a probe, should the slot be due for one
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    // The old session's handle is told of the removal by pcscd; a command
    // that still came would not reach the card.
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
    for (const fake::Call &call : fake::calls())
        EXPECT_TRUE(isProbe(call) || call.ins == 0x84);
    fake::reset();
    fake::script(Answer{0, atr, 0x90, 0x00});
    ASSERT_EQ(powerUp(0), IFD_SUCCESS);
    fake::script(challenge);
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_SUCCESS);
}

// After a failed exchange with the powered card, a probe says what is there;
// a spoilt reply to it is asked for once more.
struct CheckRow {
    std::string name;
    std::vector<Answer> probes;
    RESPONSECODE presence;
    RESPONSECODE presenceAfter;
};

class AfterAFailedExchange : public Handler, public testing::WithParamInterface<CheckRow> {};

TEST_P(AfterAFailedExchange, ThePoweredSlotIsProbed) {
    powered();
    fake::script(Answer{ERR_RECEIVE_TIMEOUT, {}, 0, 0});
    EXPECT_EQ(transmit(0, challengeApdu).code, IFD_COMMUNICATION_ERROR);
    for (const Answer &probe : GetParam().probes)
        fake::script(probe);
    EXPECT_EQ(IFDHICCPresence(0), GetParam().presence);
    EXPECT_EQ(IFDHICCPresence(0), GetParam().presenceAfter);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 1 + GetParam().probes.size());
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_TRUE(isProbe(calls[i]));
}

const Answer noReply{ERR_RECEIVE_TIMEOUT, {}, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Presence, AfterAFailedExchange,
    testing::Values(
        CheckRow{"CardAnswers", {cardRefusesProbe}, IFD_ICC_PRESENT, IFD_ICC_PRESENT},
        CheckRow{"CardGone", {noCard}, IFD_ICC_NOT_PRESENT, IFD_ICC_NOT_PRESENT},
        CheckRow{"CardSwapped", {notPowered}, IFD_ICC_NOT_PRESENT, IFD_ICC_PRESENT},
        CheckRow{"SpoiltOnce",
                 {Answer{ERR_CHECKSUM, {}, 0, 0}, cardRefusesProbe},
                 IFD_ICC_PRESENT,
                 IFD_ICC_PRESENT},
        // The reader answers a probe with a status word alone.
        CheckRow{
            "AnsweredWithData", {challenge, cardRefusesProbe}, IFD_ICC_PRESENT, IFD_ICC_PRESENT},
        // What the session's card is now cannot be known: it is gone once,
        // then the reader is in trouble.
        CheckRow{"ReaderGone", {noReply, noReply}, IFD_ICC_NOT_PRESENT, IFD_COMMUNICATION_ERROR}),
    testsupport::RowName());

// The card's reply to the probe restores the rule for powered cards. The two calls are the failed
// command and the single probe; the second check adds none.
TEST_F(Handler, ACardThatAnswersTheCheckIsNotProbedAgain) {
    powered();
    fake::script(Answer{ERR_CHECKSUM, {}, 0, 0});
    transmit(0, {0x00, 0x84, 0x00, 0x00, 0x08});
    fake::script(Answer{231, {}, 0x6E, 0x00});
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(fake::calls().size(), 2u);
}

// With probe-powered set, a powered card is no longer taken as present for ever: a check right
// after the power-up makes no call, and one made 1000 ms later probes and notices the empty slot.
TEST(ProbePowered, AnIdlePoweredCardIsProbedWithTheOption) {
    char optIn[] = "/dev/null:probe-powered=1000";
    openPowered(0x50000, optIn);
    EXPECT_EQ(IFDHICCPresence(0x50000), IFD_ICC_PRESENT);
    EXPECT_TRUE(fake::calls().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    fake::script(noCard);
    EXPECT_EQ(IFDHICCPresence(0x50000), IFD_ICC_NOT_PRESENT);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].cla, 0xFF);
    // These tests do not use the Handler fixture, so each closes its channel itself.
    IFDHCloseChannel(0x50000);
}

TEST(Wait, ACommandWaitsAsLongAsTheDeviceNameSaysAndTheLossIsLogged) {
    char shortWait[] = "/dev/null:wait=1000";
    openPowered(0x60000, shortWait);
    fake::hold();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transmit(0x60000, challengeApdu).code, IFD_COMMUNICATION_ERROR);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The call is not cut while the library may still be settling the line.
    EXPECT_GE(waited, std::chrono::milliseconds(1000 + pcsc::settleGraceMs));
    EXPECT_LT(waited, std::chrono::milliseconds(pcsc::defaultWaitMs));
    EXPECT_TRUE(fake::loggedWith("/dev/null: no reply within 1000 ms ("));
    EXPECT_TRUE(fake::loggedWith("the reply is abandoned"));
    fake::settle();
    IFDHCloseChannel(0x60000);
}

// A call after a failed one may spend up to VUROVOD_SETTLE_MS letting the
// line fall silent before it sends, and listens after the reply: the driver
// waits for that, and takes the reply.
TEST(Wait, AfterAFailureACallIsGivenTheLibrarysSettlingTime) {
    char shortWait[] = "/dev/null:wait=1000";
    openPowered(0x630000, shortWait);
    fake::script(Answer{ERR_CHECKSUM, {}, 0, 0});
    EXPECT_EQ(transmit(0x630000, challengeApdu).code, IFD_COMMUNICATION_ERROR);
    fake::hold();
    fake::script(cardRefusesProbe);
    fake::script(challenge);
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::probeWaitMs + 1500));
        fake::release();
    });
    const Response next = transmit(0x630000, challengeApdu);
    releaser.join();
    EXPECT_EQ(next.code, IFD_SUCCESS);
    EXPECT_EQ(next.bytes.size(), 10u);
    EXPECT_FALSE(fake::loggedWith("no reply within"));
    IFDHCloseChannel(0x630000);
}

// A reply that comes after the command's wait, while the line may have been
// settling, is not the application's: the command has failed. The line is
// not hung up, and the next command follows a probe.
TEST(Wait, AReplyAfterTheWaitIsDroppedWithoutAHangUp) {
    char shortWait[] = "/dev/null:wait=1000";
    openPowered(0x640000, shortWait);
    fake::hold();
    fake::script(challenge);
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        fake::release();
    });
    const Response late = transmit(0x640000, challengeApdu);
    releaser.join();
    EXPECT_EQ(late.code, IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(late.bytes.empty());
    EXPECT_FALSE(fake::loggedWith("no reply within"));
    fake::script(cardRefusesProbe);
    fake::script(challenge);
    EXPECT_EQ(transmit(0x640000, challengeApdu).code, IFD_SUCCESS);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(isProbe(calls[1]));
    IFDHCloseChannel(0x640000);
}

TEST(Log, AMissingPortIsACriticalLineInPcscdsLog) {
    fake::reset();
    char missing[] = "/dev/vurovod-no-such-port:slots=1";
    EXPECT_EQ(IFDHCreateChannelByName(0x70000, missing), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(0x70000), IFD_ICC_NOT_PRESENT);
    const std::vector<fake::Logged> lines = fake::logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 3); // PCSC_LOG_CRITICAL
    EXPECT_EQ(lines[0].text, "ifdvurovod: no such serial port: /dev/vurovod-no-such-port: its "
                             "readers show no card until it appears");
    EXPECT_EQ(IFDHCloseChannel(0x70000), IFD_SUCCESS);
}

// pcscd's default level shows PCSC_LOG_ERROR and above: card changes asked
// for with :log=3 are seen without pcscd --debug.
TEST(Log, PresenceChangesAtLevelThreeAreLinesPcscdShowsByDefault) {
    char verbose[] = "/dev/null:log=3";
    fake::reset();
    ASSERT_EQ(IFDHCreateChannelByName(0x80000, verbose), IFD_SUCCESS);
    fake::script(noCard);
    EXPECT_EQ(IFDHICCPresence(0x80000), IFD_ICC_NOT_PRESENT);
    bool seen = false;
    for (const fake::Logged &line : fake::logged()) {
        if (line.text.find("/dev/null slot 0: no card") != std::string::npos) {
            seen = true;
            EXPECT_GE(line.priority, 2); // PCSC_LOG_ERROR
        }
    }
    EXPECT_TRUE(seen);
    IFDHCloseChannel(0x80000);
    char quiet[] = "/dev/null:log=1";
    ASSERT_EQ(IFDHCreateChannelByName(0x80000, quiet), IFD_SUCCESS);
    IFDHCloseChannel(0x80000);
}

TEST_F(Handler, AReaderThatStopsAnsweringIsAReaderProblemNotAHang) {
    fake::script(notPowered);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::defaultProbeMs));
    fake::reset();
    fake::hold();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IFDHICCPresence(0), IFD_COMMUNICATION_ERROR);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(pcsc::probeWaitMs + pcsc::settleGraceMs + 2000));
    // While the call is still inside the library, nothing more goes to the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::defaultProbeMs));
    EXPECT_EQ(IFDHICCPresence(0), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(transmit(0, {0x00, 0x84, 0x00, 0x00, 0x08}).code, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(fake::calls().size(), 1u);

    fake::release();
    fake::script(notPowered); // taken by the held probe, whose result is dropped
    fake::script(notPowered);
    std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::defaultProbeMs));
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
}

// The reader follows its port: a port that is missing, refuses or vanishes
// is a reader without a card, tried again with a backoff, and its return is
// an insertion; pcscd, which does not look for serial readers again, keeps
// the reader all along.
RESPONSECODE presenceWithin(DWORD lun, RESPONSECODE wanted, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    RESPONSECODE code = IFDHICCPresence(lun);
    while (code != wanted && std::chrono::steady_clock::now() < deadline) {
        // pcscd asks every 400 ms; asking more often shows the backoff.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        code = IFDHICCPresence(lun);
    }
    return code;
}

size_t linesWith(const std::string &text) {
    size_t count = 0;
    for (const fake::Logged &line : fake::logged())
        count += line.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

TEST(Follow, AMissingPortIsAReaderWithoutACardUntilItsPathAppears) {
    kit::TempDir dir("vurovod-follow");
    const std::string link = dir.path() + "/ttyReader";
    std::string name = link + ":slots=2";
    fake::reset();
    ASSERT_EQ(IFDHCreateChannelByName(0xD0000, name.data()), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(0xD0001, name.data()), IFD_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(IFDHICCPresence(0xD0000), IFD_ICC_NOT_PRESENT);
        EXPECT_EQ(IFDHICCPresence(0xD0001), IFD_ICC_NOT_PRESENT);
    }
    EXPECT_EQ(powerUp(0xD0000), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(transmit(0xD0000, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    // Nothing goes to the library while the path names no device.
    EXPECT_TRUE(fake::calls().empty());

    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    fake::script(notPowered);
    fake::script(noCard);
    EXPECT_EQ(IFDHICCPresence(0xD0000), IFD_ICC_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0xD0001), IFD_ICC_NOT_PRESENT);
    ASSERT_EQ(fake::calls().size(), 2u);
    EXPECT_EQ(fake::calls()[0].port, link);
    EXPECT_EQ(linesWith("no such serial port: " + link), 1u);
    EXPECT_EQ(linesWith(link + ": the port is back"), 1u);
    IFDHCloseChannel(0xD0001);
    IFDHCloseChannel(0xD0000);
}

TEST(Follow, APortThatVanishesIsARemovalAndItsReturnAnInsertion) {
    kit::TempDir dir("vurovod-follow");
    const std::string link = dir.path() + "/ttyReader";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    std::string name = link + ":slots=1";
    openPowered(0xE0000, name.data());
    // The adapter is pulled under a session: the library cannot open the port.
    ASSERT_EQ(unlink(link.c_str()), 0);
    fake::script(Answer{ERR_RECEIVE_TIMEOUT, {}, 0, 0});
    EXPECT_EQ(transmit(0xE0000, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0xE0000), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0xE0000), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(linesWith(link + ": the port is away (no such serial port)"), 1u);

    // Back, on another device: asked at once, and the session's card is
    // not taken for the one now there (pcscd powers it afresh).
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    fake::script(notPowered);
    EXPECT_EQ(IFDHICCPresence(0xE0000), IFD_ICC_PRESENT);
    EXPECT_EQ(transmit(0xE0000, challengeApdu).code, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(linesWith(link + ": the port is back"), 1u);
    IFDHCloseChannel(0xE0000);
}

// A network server that is down: the name goes to the library unchanged,
// each try is a connect the library gives up at once, and the tries back
// off; one line when the port goes, one when it is back.
TEST(Follow, ANetworkServerThatIsDownIsTriedWithABackoff) {
    char name[] = "socket://127.0.0.1:3333:slots=1:wait=5000";
    fake::reset();
    ASSERT_EQ(IFDHCreateChannelByName(0xF0000, name), IFD_SUCCESS);
    for (int i = 0; i < 40; ++i)
        fake::script(Answer{ERR_RECEIVE_TIMEOUT, {}, 0, 0});
    const auto start = std::chrono::steady_clock::now();
    const auto span = std::chrono::milliseconds(pcsc::retryFirstMs * 4);
    while (std::chrono::steady_clock::now() - start < span) {
        EXPECT_EQ(IFDHICCPresence(0xF0000), IFD_ICC_NOT_PRESENT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Tried at once, then after 1 s and 2 s more (the next after 4 s more).
    const std::vector<fake::Call> tried = fake::calls();
    EXPECT_GE(tried.size(), 2u);
    EXPECT_LE(tried.size(), 3u);
    EXPECT_EQ(tried[0].port, "socket://127.0.0.1:3333");
    EXPECT_EQ(linesWith("socket://127.0.0.1:3333: the port is away (the server cannot be "
                        "reached or hung up)"),
              1u);

    fake::reset();
    fake::script(notPowered);
    EXPECT_EQ(presenceWithin(0xF0000, IFD_ICC_PRESENT, 30), IFD_ICC_PRESENT);
    EXPECT_EQ(linesWith("socket://127.0.0.1:3333: the port is back"), 1u);
    EXPECT_EQ(fake::logged().size(), 1u);
    IFDHCloseChannel(0xF0000);
}

TEST(Follow, AReaderSilentWhenPcscdStartsIsAReaderWithoutACard) {
    fake::reset();
    char name[] = "/dev/null:slots=1";
    ASSERT_EQ(IFDHCreateChannelByName(0xF10000, name), IFD_SUCCESS);
    fake::hold();
    // pcscd's first check must find a card or none, or it drops the reader.
    EXPECT_EQ(IFDHICCPresence(0xF10000), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(0xF10000), IFD_ICC_NOT_PRESENT);
    fake::settle();
    fake::reset();
    fake::script(notPowered);
    EXPECT_EQ(presenceWithin(0xF10000, IFD_ICC_PRESENT, 30), IFD_ICC_PRESENT);
    IFDHCloseChannel(0xF10000);
}

// pcscd drops a reader whose first presence check fails: a reader that has
// not answered yet (its replies spoilt, say, at another speed) has no card.
TEST(Follow, AReaderThatNeverAnsweredIsNoReaderProblem) {
    fake::reset();
    char name[] = "/dev/null:slots=1";
    ASSERT_EQ(IFDHCreateChannelByName(0xF20000, name), IFD_SUCCESS);
    fake::script(Answer{ERR_CHECKSUM, {}, 0, 0});
    fake::script(Answer{ERR_CHECKSUM, {}, 0, 0});
    EXPECT_EQ(IFDHICCPresence(0xF20000), IFD_ICC_NOT_PRESENT);
    fake::script(notPowered);
    EXPECT_EQ(presenceWithin(0xF20000, IFD_ICC_PRESENT, 30), IFD_ICC_PRESENT);
    EXPECT_EQ(fake::calls().size(), 3u);
    IFDHCloseChannel(0xF20000);
}

TEST(Slots, CallsOnOnePortNeverOverlap) {
    openPowered(0x30000, twoSlots);
    ASSERT_EQ(IFDHCreateChannelByName(0x30001, twoSlots), IFD_SUCCESS);
    fake::script(Answer{0, atr, 0x90, 0x00});
    ASSERT_EQ(powerUp(0x30001), IFD_SUCCESS);
    std::atomic<int> failures{0};
    auto use = [&failures](DWORD lun) {
        for (int i = 0; i < 50; ++i) {
            if (transmit(lun, {0x00, 0x84, 0x00, 0x00, 0x08}).code != IFD_SUCCESS)
                ++failures;
            IFDHICCPresence(lun);
        }
    };
    std::thread first(use, 0x30000);
    std::thread second(use, 0x30001);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fake::mostAtOnce(), 1);
    IFDHCloseChannel(0x30000);
    IFDHCloseChannel(0x30001);
}

// A number attribute: four bytes.
uint32_t numberCapability(DWORD lun, DWORD tag) {
    // Read straight into an integer, so the driver has to write the value in the machine's own
    // byte order.
    uint32_t value = 0;
    DWORD length = sizeof value;
    EXPECT_EQ(IFDHGetCapabilities(lun, tag, &length, reinterpret_cast<PUCHAR>(&value)),
              IFD_SUCCESS);
    EXPECT_EQ(length, sizeof value);
    return value;
}

TEST_F(Handler, AnswersTheAttributesApplicationsAskFor) {
    UCHAR name[32] = {};
    DWORD length = sizeof name;
    ASSERT_EQ(IFDHGetCapabilities(0, SCARD_ATTR_VENDOR_NAME, &length, name), IFD_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "vurovod");
    EXPECT_EQ(numberCapability(0, SCARD_ATTR_VENDOR_IFD_VERSION),
              static_cast<uint32_t>(VUROVOD_PCSC_VERSION_MAJOR << 24 |
                                    VUROVOD_PCSC_VERSION_MINOR << 16 | VUROVOD_PCSC_VERSION_PATCH));
    // CLA INS P1 P2, an extended Lc, 247 data bytes and an extended Le.
    EXPECT_EQ(numberCapability(0, SCARD_ATTR_MAXINPUT), 256u);
    EXPECT_EQ(numberCapability(0, SCARD_ATTR_CHANNEL_ID), 0x00010000u);

    fake::script(noCard);
    IFDHICCPresence(0);
    EXPECT_EQ(byteCapability(0, SCARD_ATTR_ICC_PRESENCE), 0);
    EXPECT_EQ(byteCapability(0, SCARD_ATTR_ICC_INTERFACE_STATUS), 0);
    powered();
    EXPECT_EQ(byteCapability(0, SCARD_ATTR_ICC_PRESENCE), 2);
    EXPECT_EQ(byteCapability(0, SCARD_ATTR_ICC_INTERFACE_STATUS), 1);
    EXPECT_EQ(byteCapability(0, 0x7FFF0001), -1);
}

// pcscd turns IFD_ERROR_TAG into SCARD_E_UNSUPPORTED_FEATURE and any other
// refusal into SCARD_E_NOT_TRANSACTED, which reads as a failed exchange.
TEST_F(Handler, NothingCanBeSetAndEveryAttributeIsRefusedAsUnsupported) {
    UCHAR value[4] = {1, 0, 0, 0};
    for (const DWORD tag :
         {static_cast<DWORD>(0x7FFF0001), static_cast<DWORD>(SCARD_ATTR_VENDOR_NAME),
          static_cast<DWORD>(SCARD_ATTR_ATR_STRING), static_cast<DWORD>(TAG_IFD_SLOTS_NUMBER)})
        EXPECT_EQ(IFDHSetCapabilities(0, tag, sizeof value, value), IFD_ERROR_TAG) << tag;
}

// Follows the path of an application: ask for the feature list, take the control code out of it,
// and use that code to fetch the properties.
TEST_F(Handler, ControlGivesTheTlvPropertiesAndRefusesTheRest) {
    UCHAR features[64] = {};
    DWORD returned = 0;
    ASSERT_EQ(IFDHControl(0, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, features, sizeof features,
                          &returned),
              IFD_SUCCESS);
    // One entry: a tag, a length byte of 4 and a four-byte control code.
    ASSERT_EQ(returned, 6u);
    EXPECT_EQ(features[0], FEATURE_GET_TLV_PROPERTIES);
    EXPECT_EQ(features[1], 4);
    // The control code is stored most significant byte first.
    const DWORD code =
        static_cast<DWORD>(features[2]) << 24 | features[3] << 16 | features[4] << 8 | features[5];

    UCHAR tlv[64] = {};
    ASSERT_EQ(IFDHControl(0, code, nullptr, 0, tlv, sizeof tlv, &returned), IFD_SUCCESS);
    std::map<int, Bytes> properties;
    // Walks tag, length and value. The step is 2 plus the length, so a four-byte property at 0
    // puts the next tag at 6, and the condition keeps the length byte within what was returned.
    for (DWORD at = 0; at + 2 <= returned; at += 2 + tlv[at + 1])
        properties[tlv[at]] = Bytes(tlv + at + 2, tlv + at + 2 + tlv[at + 1]);
    // Short APDUs only: no extended length.
    EXPECT_EQ(properties[PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize], (Bytes{0, 0, 0, 0}));
    const Bytes version = properties[PCSCv2_PART10_PROPERTY_sFirmwareID];
    EXPECT_EQ(std::string(version.begin(), version.end()), VUROVOD_PCSC_VERSION);

    // One byte less than the six of the list.
    EXPECT_EQ(IFDHControl(0, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, features, 5, &returned),
              IFD_ERROR_INSUFFICIENT_BUFFER);
    // A leftover value, so that the 0 checked below must have been written by the refused call.
    returned = 7;
    EXPECT_EQ(IFDHControl(0, SCARD_CTL_CODE(1), nullptr, 0, features, sizeof features, &returned),
              IFD_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);
}

// First the plain case, where the close sends one power-down. Then the same with a reader that
// does not reply: the close must still succeed, within the two waits it may go through and two
// seconds of slack.
TEST(Close, PowersTheCardDownWithABoundedWait) {
    openPowered(0x90000, port);
    EXPECT_EQ(IFDHCloseChannel(0x90000), IFD_SUCCESS);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].kind, Kind::PowerDown);

    openPowered(0x90000, port);
    fake::hold();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IFDHCloseChannel(0x90000), IFD_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(pcsc::powerWaitMs + pcsc::hangUpWaitMs + 2000));
    // reset does not lift a hold, so without this the next test's first call would block.
    fake::settle();
}

// pcscd closes the readers one after another: a reader that does not answer
// costs the first power-down's wait, not one for every slot.
TEST(Close, AReaderThatDoesNotAnswerHoldsUpTheCloseOnceNotOncePerSlot) {
    // The application fetches 61 xx itself.
    char threeSlots[] = "/dev/null:slots=3:get-response=off";
    const DWORD luns[] = {0xB0000, 0xB0001, 0xB0002};
    fake::reset();
    for (const DWORD lun : luns) {
        ASSERT_EQ(IFDHCreateChannelByName(lun, threeSlots), IFD_SUCCESS);
        fake::script(Answer{0, atr, 0x90, 0x00});
        ASSERT_EQ(powerUp(lun), IFD_SUCCESS);
    }
    fake::reset();
    fake::hold();
    const auto start = std::chrono::steady_clock::now();
    for (const DWORD lun : luns)
        EXPECT_EQ(IFDHCloseChannel(lun), IFD_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(pcsc::powerWaitMs + 2000));
    EXPECT_EQ(fake::calls().size(), 1u);
    EXPECT_TRUE(fake::loggedWith("slot 2: closed without powering the card down"));
    fake::settle();
}

TEST(Close, TheOtherSlotsOfAPortBeingClosedAreNotProbed) {
    openPowered(0xC0000, twoSlots);
    ASSERT_EQ(IFDHCreateChannelByName(0xC0001, twoSlots), IFD_SUCCESS);
    fake::script(Answer{0, atr, 0x90, 0x00});
    ASSERT_EQ(powerUp(0xC0001), IFD_SUCCESS);
    // A failed exchange: slot 1 is owed a probe at its next presence check.
    fake::script(Answer{ERR_CHECKSUM, {}, 0, 0});
    EXPECT_EQ(transmit(0xC0001, challengeApdu).code, IFD_COMMUNICATION_ERROR);
    fake::reset();
    EXPECT_EQ(IFDHCloseChannel(0xC0000), IFD_SUCCESS);
    IFDHICCPresence(0xC0001);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].kind, Kind::PowerDown);
    EXPECT_EQ(IFDHCloseChannel(0xC0001), IFD_SUCCESS);
}

// After a failed exchange on one slot, the next command on another slot of
// the port follows a probe where a probe is harmless: a slot whose card the
// reader answers for itself, else the command's own slot, unless its card
// has more to give the application.
struct SettleRow {
    std::string name;
    Answer lastAnswer; // slot 0's card to its last command
    bool idleSlot;     // slot 2 holds an unpowered card
    int probedSlot;    // -1: no probe, the command itself settles the line
};

class SettlingProbe : public testing::TestWithParam<SettleRow> {};

TEST_P(SettlingProbe, GoesWhereItIsHarmless) {
    const SettleRow &row = GetParam();
    // The application fetches 61 xx itself.
    char threeSlots[] = "/dev/null:slots=3:get-response=off";
    fake::reset();
    for (const DWORD lun : {0xD0000, 0xD0001}) {
        ASSERT_EQ(IFDHCreateChannelByName(lun, threeSlots), IFD_SUCCESS);
        fake::script(Answer{0, atr, 0x90, 0x00});
        ASSERT_EQ(powerUp(lun), IFD_SUCCESS);
    }
    if (row.idleSlot) {
        ASSERT_EQ(IFDHCreateChannelByName(0xD0002, threeSlots), IFD_SUCCESS);
        fake::script(notPowered);
        ASSERT_EQ(IFDHICCPresence(0xD0002), IFD_ICC_PRESENT);
    }
    fake::script(row.lastAnswer);
    ASSERT_EQ(transmit(0xD0000, challengeApdu).code, IFD_SUCCESS);
    fake::script(Answer{ERR_CHECKSUM, {}, 0, 0});
    EXPECT_EQ(transmit(0xD0001, challengeApdu).code, IFD_COMMUNICATION_ERROR);
    fake::reset();
    fake::script(row.probedSlot == 2 ? notPowered : cardRefusesProbe);
    fake::script(challenge);
    EXPECT_EQ(transmit(0xD0000, {0x00, 0xC0, 0x00, 0x00, 0x10}).code, IFD_SUCCESS);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), row.probedSlot < 0 ? 1u : 2u);
    if (row.probedSlot >= 0) {
        EXPECT_TRUE(isProbe(calls[0]));
        EXPECT_EQ(calls[0].slot, row.probedSlot);
    }
    EXPECT_EQ(calls.back().ins, 0xC0);
    EXPECT_EQ(calls.back().slot, 0);
    fake::settle();
    for (const DWORD lun : {0xD0000, 0xD0001, 0xD0002})
        IFDHCloseChannel(lun);
}

const Answer moreData{ERR_UNLISTED_STATUS, {}, 0x61, 0x10};

INSTANTIATE_TEST_SUITE_P(Port, SettlingProbe,
                         testing::Values(SettleRow{"OnAnIdleSlot", challenge, true, 2},
                                         SettleRow{"OnTheCommandsSlot", challenge, false, 0},
                                         SettleRow{"IdleSlotBeforeMoreData", moreData, true, 2},
                                         SettleRow{"NotBetweenMoreDataAndItsFetch", moreData, false,
                                                   -1}),
                         testsupport::RowName());

TEST_F(Handler, ProtocolsTheReaderTakesCareOf) {
    // T=0 and T=1 are both accepted whatever card is in the slot; raw access is refused.
    EXPECT_EQ(IFDHSetProtocolParameters(0, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(IFDHSetProtocolParameters(0, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(IFDHSetProtocolParameters(0, SCARD_PROTOCOL_RAW, 0, 0, 0, 0),
              IFD_PROTOCOL_NOT_SUPPORTED);
}

} // namespace
