// SPDX-License-Identifier: Apache-2.0
// The IFD handler as pcscd calls it, over a fake of the library's exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <ifdhandler.h>
}

#include "fake_exports.h"
#include "port.h"
#include "presence.h"
#include "support.h"
#include "vurovod.h"

namespace {

using Bytes = std::vector<unsigned char>;
using fake::Answer;
using fake::Kind;

// A character device that exists on every machine; the fake never opens it.
char port[] = "/dev/null";
char twoSlots[] = "/dev/null:slots=2";

const Answer noCard{0xFB, {}, 0x60, 0x00};
const Answer notPowered{0xE3, {}, 0x60, 0x06};
const Bytes atr = {0x3B, 0x02, 0x14, 0x50};

struct Response {
    RESPONSECODE code;
    Bytes bytes;
};

Response transmit(DWORD lun, const Bytes &apdu, DWORD capacity = MAX_BUFFER_SIZE) {
    SCARD_IO_HEADER pci{SCARD_PROTOCOL_T0, 8};
    SCARD_IO_HEADER received{};
    Bytes out(MAX_BUFFER_SIZE);
    DWORD length = capacity;
    Bytes sent = apdu;
    const RESPONSECODE code = IFDHTransmitToICC(
        lun, pci, sent.data(), static_cast<DWORD>(sent.size()), out.data(), &length, &received);
    out.resize(length);
    return Response{code, out};
}

RESPONSECODE powerUp(DWORD lun, Bytes *answer = nullptr) {
    UCHAR buffer[MAX_ATR_SIZE] = {};
    DWORD length = sizeof buffer;
    const RESPONSECODE code = IFDHPowerICC(lun, IFD_POWER_UP, buffer, &length);
    if (answer != nullptr)
        *answer = Bytes(buffer, buffer + length);
    return code;
}

int byteCapability(DWORD lun, DWORD tag) {
    UCHAR value[8] = {};
    DWORD length = sizeof value;
    if (IFDHGetCapabilities(lun, tag, &length, value) != IFD_SUCCESS || length != 1)
        return -1;
    return value[0];
}

class Handler : public testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        ASSERT_EQ(IFDHCreateChannelByName(0, port), IFD_SUCCESS);
    }
    void TearDown() override {
        fake::release();
        IFDHCloseChannel(0);
    }
    // A powered card, as after pcscd's power-up; the calls so far forgotten.
    void powered() {
        fake::script(Answer{0, atr, 0x90, 0x00});
        ASSERT_EQ(powerUp(0), IFD_SUCCESS);
        fake::reset();
    }
};

TEST(Channel, EverySlotOfTheDeviceNameIsAReader) {
    ASSERT_EQ(IFDHCreateChannelByName(0x10000, twoSlots), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(0x10001, twoSlots), IFD_SUCCESS);
    EXPECT_EQ(byteCapability(0x10000, TAG_IFD_SLOTS_NUMBER), 2);
    EXPECT_EQ(byteCapability(0x10000, TAG_IFD_THREAD_SAFE), 1);
    EXPECT_EQ(byteCapability(0x10000, TAG_IFD_SLOT_THREAD_SAFE), 0);
    EXPECT_NE(IFDHCreateChannelByName(0x10002, twoSlots), IFD_SUCCESS);

    fake::reset();
    fake::script(Answer{0, atr, 0x90, 0x00});
    EXPECT_EQ(powerUp(0x10001), IFD_SUCCESS);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].slot, 1);
    EXPECT_EQ(fake::calls()[0].port, "/dev/null");
    EXPECT_EQ(IFDHCloseChannel(0x10001), IFD_SUCCESS);
    EXPECT_EQ(IFDHCloseChannel(0x10000), IFD_SUCCESS);
}

TEST(Channel, WhatCannotBeAReaderIsRefused) {
    char missing[] = "/dev/no-such-port";
    char badSlots[] = "/dev/null:slots=0";
    EXPECT_EQ(IFDHCreateChannelByName(0x20000, missing), IFD_NO_SUCH_DEVICE);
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

class ApduCase : public Handler, public testing::WithParamInterface<CaseRow> {};

TEST_P(ApduCase, GoesOnTheWireAsItsFields) {
    powered();
    const CaseRow &row = GetParam();
    ASSERT_EQ(transmit(0, row.apdu).code, IFD_SUCCESS);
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

TEST_P(Refused, WithNothingSent) {
    powered();
    const Response response = transmit(0, GetParam().apdu);
    EXPECT_NE(response.code, IFD_SUCCESS);
    EXPECT_TRUE(response.bytes.empty());
    EXPECT_TRUE(fake::calls().empty());
}

Bytes caseThree(size_t lc) {
    Bytes apdu = {0x00, 0xD6, 0x00, 0x00, static_cast<unsigned char>(lc)};
    apdu.resize(5 + lc, 0xAB);
    return apdu;
}

INSTANTIATE_TEST_SUITE_P(
    Apdu, Refused,
    testing::Values(RefusedRow{"Extended", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}},
                    RefusedRow{"Lc248", caseThree(248)}, RefusedRow{"Lc255", caseThree(255)},
                    RefusedRow{"Short", {0x00, 0xA4}},
                    RefusedRow{"LcMismatch", {0x00, 0xA4, 0x00, 0x00, 0x04, 0x3F, 0x00}}),
    testsupport::RowName());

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
                    StatusRow{"MoreData", Answer{ERR_UNLISTED_STATUS, {}, 0x61, 0x10}},
                    StatusRow{"WrongLe", Answer{ERR_UNLISTED_STATUS, {}, 0x6C, 0x20}},
                    StatusRow{"Largest", Answer{0, Bytes(253, 0x5A), 0x90, 0x00}}),
    testsupport::RowName());

TEST_F(Handler, AResponseLargerThanTheBufferIsRefused) {
    powered();
    fake::script(Answer{0, Bytes(10, 1), 0x90, 0x00});
    const Response response = transmit(0, {0x00, 0xB0, 0x00, 0x00, 0x0A}, 11);
    EXPECT_EQ(response.code, IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(response.bytes.empty());
}

class ReplyFailure : public Handler, public testing::WithParamInterface<int> {};

TEST_P(ReplyFailure, IsACommunicationErrorAndTheNextApduWorks) {
    powered();
    fake::script(Answer{GetParam(), {}, 0, 0});
    const Response failed = transmit(0, {0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(failed.code, IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(failed.bytes.empty());
    fake::script(Answer{0, {1, 2, 3, 4, 5, 6, 7, 8}, 0x90, 0x00});
    const Response next = transmit(0, {0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(next.code, IFD_SUCCESS);
    EXPECT_EQ(next.bytes.size(), 10u);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
}

INSTANTIATE_TEST_SUITE_P(Library, ReplyFailure,
                         testing::Values(ERR_RECEIVE_TIMEOUT, ERR_ABORTED, ERR_CHECKSUM,
                                         ERR_FORMAT));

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
    length = sizeof value;
    ASSERT_EQ(IFDHGetCapabilities(0, TAG_IFD_ATR, &length, value), IFD_SUCCESS);
    EXPECT_EQ(length, 0u);
}

struct PowerRow {
    std::string name;
    Answer answer;
    RESPONSECODE code;
};

class PowerUpFails : public Handler, public testing::WithParamInterface<PowerRow> {};

TEST_P(PowerUpFails, WithNoAnswer) {
    fake::script(GetParam().answer);
    Bytes answer;
    EXPECT_EQ(powerUp(0, &answer), GetParam().code);
    EXPECT_TRUE(answer.empty());
    // Whatever the failure, no card is left powered and unwatched.
    fake::script(notPowered);
    IFDHICCPresence(0);
    const std::vector<fake::Call> calls = fake::calls();
    EXPECT_EQ(calls.back().kind, Kind::Command);
    EXPECT_EQ(calls.back().cla, 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Power, PowerUpFails,
    testing::Values(
        PowerRow{"NoCard", noCard, IFD_ERROR_POWER_ACTION},
        PowerRow{"InvalidAnswer", Answer{0xA2, {}, 0x60, 0x04}, IFD_ERROR_POWER_ACTION},
        PowerRow{"AnswerTooLong", Answer{0, Bytes(34, 0x3B), 0x90, 0x00}, IFD_ERROR_POWER_ACTION},
        PowerRow{"NoReply", Answer{ERR_RECEIVE_TIMEOUT, {}, 0, 0}, IFD_COMMUNICATION_ERROR}),
    testsupport::RowName());

TEST_F(Handler, AnIdleSlotIsProbedWithACommandOnlyTheReaderAnswers) {
    fake::script(notPowered);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    const std::vector<fake::Call> calls = fake::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, Kind::Command);
    EXPECT_EQ(calls[0].cla, 0xFF);
    // Asked again at once, the slot is not probed again.
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(fake::calls().size(), 1u);
}

TEST_F(Handler, AnEmptySlotIsAbsentAndAnInsertionIsSeenAtTheNextProbe) {
    fake::script(noCard);
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
    fake::script(notPowered);
    std::this_thread::sleep_for(std::chrono::milliseconds(pcsc::defaultProbeMs));
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_EQ(fake::calls().size(), 2u);
}

TEST_F(Handler, APoweredCardIsNeverProbed) {
    powered();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_PRESENT);
    EXPECT_TRUE(fake::calls().empty());
}

struct RemovalRow {
    std::string name;
    Answer answer;
};

class RemovalInSession : public Handler, public testing::WithParamInterface<RemovalRow> {};

TEST_P(RemovalInSession, IsReportedAtTheNextPresenceCall) {
    powered();
    const Answer &answer = GetParam().answer;
    fake::script(answer);
    const Response response = transmit(0, {0x00, 0xB0, 0x00, 0x00, 0x00});
    ASSERT_EQ(response.code, IFD_SUCCESS);
    EXPECT_EQ(response.bytes, (Bytes{answer.sw1, answer.sw2}));
    EXPECT_EQ(IFDHICCPresence(0), IFD_ICC_NOT_PRESENT);
}

INSTANTIATE_TEST_SUITE_P(Presence, RemovalInSession,
                         testing::Values(RemovalRow{"NoCard", noCard},
                                         RemovalRow{"OldNoCard", Answer{0xFB, {}, 0x01, 0x00}},
                                         RemovalRow{"SwappedCard", notPowered}),
                         testsupport::RowName());

TEST_F(Handler, AReaderThatStopsAnsweringIsAReaderProblemNotAHang) {
    fake::hold();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IFDHICCPresence(0), IFD_COMMUNICATION_ERROR);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(pcsc::probeWaitMs + 1000));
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

TEST(Slots, CallsOnOnePortNeverOverlap) {
    fake::reset();
    ASSERT_EQ(IFDHCreateChannelByName(0x30000, twoSlots), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(0x30001, twoSlots), IFD_SUCCESS);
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

TEST_F(Handler, ProtocolsTheReaderTakesCareOf) {
    EXPECT_EQ(IFDHSetProtocolParameters(0, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(IFDHSetProtocolParameters(0, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(IFDHSetProtocolParameters(0, SCARD_PROTOCOL_RAW, 0, 0, 0, 0),
              IFD_PROTOCOL_NOT_SUPPORTED);
    DWORD returned = 7;
    EXPECT_NE(IFDHControl(0, 0x42000D48, nullptr, 0, nullptr, 0, &returned), IFD_SUCCESS);
    EXPECT_EQ(returned, 0u);
}

} // namespace
