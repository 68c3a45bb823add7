// SPDX-License-Identifier: Apache-2.0
// Commands and answers longer than one frame, through the IFD handler over
// the fake of the library's exports: every frame is one call of the library.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "fake_exports.h"
#include "support.h"
#include "transfer.h"
#include "vurovod.h"

namespace {

using Bytes = std::vector<unsigned char>;
using fake::Answer;

// The upper 16 bits of a lun number the reader and the lower 16 the slot, so this is slot 0 of
// reader 14.
const DWORD lun = 0xE0000;
// Scripted as the answer to power-up. The test checks that the power-up succeeds, not these bytes.
const Bytes atr = {0x3B, 0x02, 0x14, 0x50};

// Values wrap after 255, so counting(0, 300) ends at 43. In a joined answer the rising values show
// a piece that was lost, repeated or put in the wrong order, which a constant filler would hide.
Bytes counting(size_t from, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<unsigned char>(from + i));
    return bytes;
}

// Lc takes the extended form: a zero byte, then the count with its high byte first. 300 gives 00
// 01 2C and an APDU of 7 + 300 = 307 bytes. No Le follows. The count must fit in 16 bits, as
// higher bits are dropped.
Bytes extendedWrite(size_t count) {
    Bytes apdu = {0x00,
                  0xD6,
                  0x00,
                  0x00,
                  0x00,
                  static_cast<unsigned char>(count >> 8),
                  static_cast<unsigned char>(count)};
    const Bytes data = counting(0, count);
    apdu.insert(apdu.end(), data.begin(), data.end());
    return apdu;
}

// Only 90 00 gets result 0. Every other status comes back as ERR_UNLISTED_STATUS, so the handler
// has to take 61xx, 6Cxx and the like from the status bytes and not from the result.
Answer status(unsigned char sw1, unsigned char sw2, Bytes data = {}) {
    const int result = sw1 == 0x90 && sw2 == 0 ? 0 : ERR_UNLISTED_STATUS;
    return Answer{result, data, sw1, sw2};
}

// A frame as the library was given it: class, INS, Lc and Le.
struct Sent {
    // An le of 0 stands both for a frame without Le and for an Le byte of 00, which asks for 256
    // bytes.
    int cla, ins, lc, le;
    bool operator==(const Sent &other) const {
        return cla == other.cla && ins == other.ins && lc == other.lc && le == other.le;
    }
};

// GoogleTest prints a mismatch through this operator. Numbers come out in hex, so an Lc of 247
// reads f7.
std::ostream &operator<<(std::ostream &out, const Sent &sent) {
    return out << std::hex << "{" << sent.cla << " " << sent.ins << " Lc " << sent.lc << " Le "
               << sent.le << "}";
}

struct JoinRow {
    std::string name;
    std::string settings; // after the port
    Bytes apdu;
    // Scripted after the power-up, in the order the frames are expected to ask for them.
    std::vector<Answer> answers;
    std::vector<Sent> sent;
    RESPONSECODE code;
    Bytes response; // on success
    // The space the handler is told it has. The row that sets 257 is one byte short of 256 data
    // bytes and two status bytes.
    DWORD capacity = MAX_BUFFER_SIZE_EXTENDED;
};

class Joining : public testing::TestWithParam<JoinRow> {
  protected:
    // Runs even when an ASSERT has left the test body early, so the next row can open the same lun
    // again.
    void TearDown() override {
        fake::settle();
        IFDHCloseChannel(lun);
    }
};

TEST_P(Joining, EveryFrameIsOneCallAndTheAnswerComesWhole) {
    const JoinRow &row = GetParam();
    std::string name = "/dev/null" + row.settings;
    fake::reset();
    ASSERT_EQ(IFDHCreateChannelByName(lun, &name[0]), IFD_SUCCESS);
    fake::script(Answer{0, atr, 0x90, 0x00});
    UCHAR answer[MAX_ATR_SIZE];
    DWORD answerLength = sizeof answer;
    ASSERT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, answer, &answerLength), IFD_SUCCESS);
    // Clears the power-up out of the fake's record, so that the calls compared below are the
    // frames of this one transmit.
    fake::reset();
    for (const Answer &scripted : row.answers)
        fake::script(scripted);

    SCARD_IO_HEADER pci{SCARD_PROTOCOL_T0, 8};
    Bytes apdu = row.apdu;
    // The buffer has its full size even when the row states a smaller capacity, and the filler
    // shows whether a failed transfer touched it. No scripted answer starts with 0xEE.
    Bytes out(MAX_BUFFER_SIZE_EXTENDED, 0xEE);
    // Goes in as the capacity and comes back as the length of the response.
    DWORD length = row.capacity;
    const RESPONSECODE code = IFDHTransmitToICC(
        lun, pci, apdu.data(), static_cast<DWORD>(apdu.size()), out.data(), &length, nullptr);
    EXPECT_EQ(code, row.code);
    // Only the header fields are compared. The data a frame carried is not checked here, just its
    // length.
    std::vector<Sent> sent;
    for (const fake::Call &call : fake::calls())
        sent.push_back(Sent{call.cla, call.ins, call.lc, call.le});
    EXPECT_EQ(sent, row.sent);
    if (row.code == IFD_SUCCESS) {
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), row.response);
    } else {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out[0], 0xEE) << "a failed transfer wrote into the response";
    }
}

// The response an application gets ends with one status word, the last one. The 61xx of the pieces
// before it must not appear in it.
Bytes joined(const Bytes &data, Bytes sw) {
    Bytes all = data;
    all.insert(all.end(), sw.begin(), sw.end());
    return all;
}

// 61 00 announces 256 bytes. The first fetch brings 253 and 61 03 for the rest, the second brings
// the last 3.
const std::vector<Answer> answer256 = {status(0x61, 0x00), status(0x61, 0x03, counting(0, 253)),
                                       status(0x90, 0x00, counting(253, 3))};
const std::vector<Sent> fetch256 = {{0, 0xB0, 0, 0}, {0, 0xC0, 0, 253}, {0, 0xC0, 0, 3}};

// One answer more than the frames allowed, so that the handler's own limit ends the exchange and
// not the end of the script.
std::vector<Answer> moreDataForever() {
    return std::vector<Answer>(iso7816::maxFrames + 1, status(0x61, 0x00));
}

// The read itself counts towards maxFrames, so maxFrames - 1 fetches follow it; resize fills in
// only the elements after the first.
std::vector<Sent> fetchesForever() {
    std::vector<Sent> sent = {{0, 0xB0, 0, 0}};
    sent.resize(iso7816::maxFrames, Sent{0, 0xC0, 0, 253});
    return sent;
}

// A piece carries at most 247 bytes. Chaining splits the data field: 300 bytes go as 247 + 53,
// with 0x10 set in the class of every piece but the last. An envelope carries the whole APDU,
// header included: 307 bytes go as 247 + 60. A refused piece ends the chain, and its status is
// handed over as a successful transfer. The same holds for a plain 61 00 when get-response is off.
// Rows that fail leave the response empty.
INSTANTIATE_TEST_SUITE_P(
    Transmit, Joining,
    testing::Values(JoinRow{"A256ByteAnswerIsJoined",
                            "",
                            {0x00, 0xB0, 0x00, 0x00, 0x00},
                            answer256,
                            fetch256,
                            IFD_SUCCESS,
                            joined(counting(0, 256), {0x90, 0x00})},
                    JoinRow{"WithGetResponseOff61xxIsHandedOver",
                            ":get-response=off",
                            {0x00, 0xB0, 0x00, 0x00, 0x00},
                            answer256,
                            {{0, 0xB0, 0, 0}},
                            IFD_SUCCESS,
                            {0x61, 0x00}},
                    JoinRow{"WrongLeIsSentAgain",
                            "",
                            {0x00, 0xB0, 0x00, 0x00, 0x10},
                            {status(0x6C, 0x08), status(0x90, 0x00, counting(0, 8))},
                            {{0, 0xB0, 0, 0x10}, {0, 0xB0, 0, 0x08}},
                            IFD_SUCCESS,
                            joined(counting(0, 8), {0x90, 0x00})},
                    JoinRow{"AnAnswerPastTheBufferIsRefusedWhole",
                            "",
                            {0x00, 0xB0, 0x00, 0x00, 0x00},
                            answer256,
                            fetch256,
                            IFD_ERROR_INSUFFICIENT_BUFFER,
                            {},
                            257},
                    JoinRow{"MoreThanLeIsACommunicationError",
                            "",
                            {0x00, 0xB0, 0x00, 0x00, 0x10},
                            {status(0x61, 0x20), status(0x90, 0x00, counting(0, 32))},
                            {{0, 0xB0, 0, 0x10}, {0, 0xC0, 0, 0x20}},
                            IFD_COMMUNICATION_ERROR,
                            {}},
                    JoinRow{"EndlessMoreDataIsACommunicationError",
                            "",
                            {0x00, 0xB0, 0x00, 0x00, 0x00},
                            moreDataForever(),
                            fetchesForever(),
                            IFD_COMMUNICATION_ERROR,
                            {}},
                    JoinRow{"ACardTakenOutHalfWayIsARemoval",
                            "",
                            {0x00, 0xB0, 0x00, 0x00, 0x00},
                            {status(0x61, 0x00), Answer{0xFB, {}, 0x60, 0x00}},
                            {{0, 0xB0, 0, 0}, {0, 0xC0, 0, 253}},
                            IFD_ICC_NOT_PRESENT,
                            {}},
                    JoinRow{"ChainingCarries300Bytes",
                            ":chaining=chain",
                            extendedWrite(300),
                            {status(0x90, 0x00), status(0x90, 0x00)},
                            {{0x10, 0xD6, 247, 0}, {0x00, 0xD6, 53, 0}},
                            IFD_SUCCESS,
                            {0x90, 0x00}},
                    JoinRow{"ChainingStopsAtARefusedPiece",
                            ":chaining=chain",
                            extendedWrite(600),
                            {status(0x68, 0x84)},
                            {{0x10, 0xD6, 247, 0}},
                            IFD_SUCCESS,
                            {0x68, 0x84}},
                    JoinRow{"EnvelopeCarries300Bytes",
                            ":chaining=envelope",
                            extendedWrite(300),
                            {status(0x90, 0x00), status(0x90, 0x00)},
                            {{0x00, 0xC2, 247, 0}, {0x00, 0xC2, 60, 0}},
                            IFD_SUCCESS,
                            {0x90, 0x00}},
                    // pcscd gives the application SCARD_E_NOT_TRANSACTED.
                    JoinRow{"WithoutChaining300BytesAreRefusedUnsent",
                            "",
                            extendedWrite(300),
                            {},
                            {},
                            IFD_NOT_SUPPORTED,
                            {}}),
    testsupport::RowName());

// EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
// value. After a failure the value stays 0, which no row expects.
uint32_t maxInput(DWORD on) {
    uint32_t value = 0;
    DWORD length = sizeof value;
    EXPECT_EQ(
        IFDHGetCapabilities(on, SCARD_ATTR_MAXINPUT, &length, reinterpret_cast<PUCHAR>(&value)),
        IFD_SUCCESS);
    return value;
}

// Takes two steps: the feature list gives the control code, and a call with that code returns the
// properties as tag, length and value. The code is read from the first entry of the list, so that
// entry must be the one for the properties.
Bytes maxApduDataSize(DWORD on) {
    UCHAR features[64] = {};
    DWORD returned = 0;
    EXPECT_EQ(IFDHControl(on, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, features, sizeof features,
                          &returned),
              IFD_SUCCESS);
    // The code is stored high byte first after a tag and a length byte: 42 33 00 12 gives
    // 0x42330012. The first byte is widened before the shift, as shifting an int by 24 could reach
    // its sign bit.
    const DWORD code =
        static_cast<DWORD>(features[2]) << 24 | features[3] << 16 | features[4] << 8 | features[5];
    UCHAR tlv[64] = {};
    EXPECT_EQ(IFDHControl(on, code, nullptr, 0, tlv, sizeof tlv, &returned), IFD_SUCCESS);
    std::map<int, Bytes> properties;
    for (DWORD at = 0; at + 2 <= returned; at += 2 + tlv[at + 1])
        properties[tlv[at]] = Bytes(tlv + at + 2, tlv + at + 2 + tlv[at + 1]);
    // A missing property gives an empty vector here, which fails against the four bytes each row
    // expects.
    return properties[PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize];
}

// What an application is told the reader carries: with chaining an extended
// APDU of any length, without it short APDUs (whose answers are joined).
TEST(Joining, TheLimitsAnApplicationReadsFollowTheChainingSetting) {
    struct Row {
        const char *settings;
        // The sum is a header of 4 bytes, an extended Lc of 3, the data and an Le of 2: 256
        // without chaining, 65544 with it.
        uint32_t maxInput;
        Bytes maxData; // little-endian
    };
    const Row rows[] = {
        {"", 4 + 3 + 247 + 2, {0, 0, 0, 0}},
        {":chaining=chain", 4 + 3 + 65535 + 2, {0xFF, 0xFF, 0, 0}},
        {":chaining=envelope", 4 + 3 + 65535 + 2, {0xFF, 0xFF, 0, 0}},
    };
    // No card is powered up, so the limits must be readable from the open channel alone. A plain
    // TEST has no fixture to close that channel, hence the close in each round.
    for (const Row &row : rows) {
        std::string name = std::string("/dev/null") + row.settings;
        fake::reset();
        ASSERT_EQ(IFDHCreateChannelByName(lun, &name[0]), IFD_SUCCESS);
        EXPECT_EQ(maxInput(lun), row.maxInput) << name;
        EXPECT_EQ(maxApduDataSize(lun), row.maxData) << name;
        IFDHCloseChannel(lun);
    }
}

} // namespace
