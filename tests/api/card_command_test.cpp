// SPDX-License-Identifier: Apache-2.0
// vuroVodCommunication and vuroVodPowerDown against the scripted serial calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fake_port_fixture.h"
#include "library_state.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::fakePort;
using testsupport::FakePortTest;
using testsupport::framed;
using testsupport::hexText;
using testsupport::replyFrame;
using testsupport::wireOf;

// Bytes that end right where an inaccessible page begins: a read past the
// last one stops the test with a fault instead of passing unseen.
class GuardedBytes {
  public:
    // Maps two adjacent pages, closes the second and copies the bytes up against the border
    // between them. With 44 bytes and 4096-byte pages the data start at offset 4052, so index 43
    // is readable and index 44 faults.
    explicit GuardedBytes(const Bytes &bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void *area =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The copy has to fit in the first page: a longer input would put data_ before the start
        // of the mapping.
        if (area == MAP_FAILED || bytes.size() > page_)
            throw std::runtime_error("cannot map a guarded buffer");
        area_ = static_cast<unsigned char *>(area);
        mprotect(area_ + page_, page_, PROT_NONE);
        data_ = area_ + page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { munmap(area_, 2 * page_); }
    // The destructor unmaps the area, so a copy would unmap the same pages a second time. The
    // pointer from data() is valid only while this object lives.
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    const unsigned char *data() const { return data_; }

  private:
    size_t page_;
    unsigned char *area_ = nullptr;
    unsigned char *data_ = nullptr;
};

// The length byte of a reply counts SW1, SW2 and the data, so at most 255 - 2 = 253 data bytes can
// follow the status word.
const size_t respSize = 253;
const size_t statusSize = 20;
const size_t guardSize = 16;
const unsigned char untouched = 0xA5;

// The host's buffers, each followed by guard bytes, filled with a pattern the
// library never produces so that every byte it writes shows.
struct HostBuffers {
    std::array<unsigned char, respSize + guardSize> resp;
    // Starts at a value that is neither 0 nor a length these tests expect, so a call that leaves
    // it alone is told apart from one that reports an empty response.
    unsigned char respLen = 0xEE;
    std::array<unsigned char, statusSize + guardSize> status;

    HostBuffers() {
        resp.fill(untouched);
        status.fill(untouched);
    }
    // Takes the length the library reported. Even 255 stays inside the array of 253 + 16 = 269
    // bytes, so a wrong length shows as a mismatch and not as a read out of bounds.
    Bytes respData() const { return Bytes(resp.begin(), resp.begin() + respLen); }
    // Covers the rest of resp and its guard bytes too, so a single NUL stored after the data is
    // enough to make it false.
    bool respUntouchedFrom(size_t from) const {
        for (size_t i = from; i < resp.size(); ++i) {
            if (resp[i] != untouched)
                return false;
        }
        return true;
    }
    Bytes statusBlock() const { return Bytes(status.begin(), status.begin() + statusSize); }
    bool statusGuardIntact() const {
        for (size_t i = statusSize; i < status.size(); ++i) {
            if (status[i] != untouched)
                return false;
        }
        return true;
    }
};

// A status block as the host should see it: SW1 SW2 and 18 zero bytes.
Bytes statusBlockOf(unsigned char sw1, unsigned char sw2) {
    Bytes block(statusSize, 0);
    block[0] = sw1;
    block[1] = sw2;
    return block;
}

// The fields stand in the order of the call's arguments. They are int, as in the call, so that a
// test can pass values wider than a byte. The data pointer is borrowed and must outlive the call.
struct Apdu {
    int slot, cla, ins, p1, p2, lc;
    const unsigned char *data;
    int le;
};

int communicate(const Apdu &apdu, HostBuffers &host) {
    return vuroVodCommunication(apdu.slot, apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.lc, apdu.data,
                                apdu.le, host.resp.data(), &host.respLen, host.status.data(),
                                fakePort);
}

const unsigned char selectData[] = {0x3F, 0x00};
const Apdu selectMasterFile = {1, 0x00, 0xA4, 0x04, 0x00, 2, selectData, 0x00};

class CardCommandTest : public FakePortTest {};

TEST_F(CardCommandTest, SelectSendsItsFrameAndDeliversResponseAndStatusBlock) {
    // Length 04 counts 90 00 6F 10, and the last byte is the XOR of all before it: 04 ^ 90 ^ 00 ^
    // 6F ^ 10 = EB.
    fake::queueBytes(framed("0490006F10EB"));
    HostBuffers host;

    EXPECT_EQ(communicate(selectMasterFile, host), 0);

    // Length 0A counts the ten bytes from E3 through Le. The check byte is the XOR from the length
    // on: 0A ^ E3 ^ 01 ^ A4 ^ 04 ^ 02 ^ 3F = 75, the zero bytes changing nothing.
    EXPECT_EQ(fake::written(), wireOf("0AE30100A40400023F000075"));
    EXPECT_EQ(host.respLen, 2);
    EXPECT_EQ(host.respData(), (Bytes{0x6F, 0x10}));
    EXPECT_TRUE(host.respUntouchedFrom(2)) << "no terminator is added to resp";
    EXPECT_EQ(host.statusBlock(), statusBlockOf(0x90, 0x00));
    EXPECT_TRUE(host.statusGuardIntact());
}

TEST_F(CardCommandTest, NoCommandDataSendsSevenBytesWithoutReadingData) {
    fake::queueBytes(replyFrame(0x90, 0x00, {1, 2, 3, 4, 5, 6, 7, 8}));
    HostBuffers host;
    // With Lc 0 the data pointer may be null, and a read through it would end the test with a
    // fault.
    const Apdu getChallenge = {2, 0x00, 0x84, 0x00, 0x00, 0, nullptr, 0x08};

    EXPECT_EQ(communicate(getChallenge, host), 0);

    // Le follows Lc directly. Length 08 is E3 and the seven bytes after it; 08 ^ E3 ^ 02 ^ 84 ^ 08
    // = 65.
    EXPECT_EQ(fake::written(), wireOf("08E3"
                                      "02008400000008"
                                      "65"));
    EXPECT_EQ(host.respData(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Slot, CLA, INS, P1 and P2 zero; Lc bytes of 5A; Le 00.
struct LongCommand {
    int lc;
    const char *lengthByte;
    const char *checkByte;
    friend void PrintTo(const LongCommand &row, std::ostream *os) { *os << "Lc " << row.lc; }
};

class LongCommandTest : public FakePortTest, public ::testing::WithParamInterface<LongCommand> {};

// The length byte counts E3, six header bytes, the data and Le, which is Lc + 8 kept to eight
// bits: 247 gives FF, 248 gives 256 and so 00, 255 gives 263 and so 07. For 255 the check byte is
// 07 ^ E3 ^ FF ^ 5A = 41; the 5A remains because the number of data bytes is odd, while for 248
// they cancel out.
TEST_P(LongCommandTest, LengthByteWrapsAndCheckByteUsesTheWrappedValue) {
    const LongCommand row = GetParam();
    fake::queueBytes(replyFrame(0x90, 0x00));
    const Bytes data(static_cast<size_t>(row.lc), 0x5A);
    const GuardedBytes guarded(data);
    HostBuffers host;

    EXPECT_EQ(communicate({0, 0, 0, 0, 0, row.lc, guarded.data(), 0}, host), 0);

    const std::string text = std::string(row.lengthByte) + "E3" + "0000000000" +
                             hexText({static_cast<unsigned char>(row.lc)}) + hexText(data) + "00" +
                             row.checkByte;
    EXPECT_EQ(fake::written(), wireOf(text));
    // The added 2 stands for STX and ETX. For Lc 247 both sides come to 516, so the frame carries
    // all the data although its length byte can wrap.
    EXPECT_EQ(text.size() + 2, 2 * (static_cast<size_t>(row.lc) + 7) + 8);
}

INSTANTIATE_TEST_SUITE_P(CardCommand, LongCommandTest,
                         ::testing::Values(LongCommand{247, "FF", "B1"},
                                           LongCommand{248, "00", "1B"},
                                           LongCommand{255, "07", "41"}),
                         [](const ::testing::TestParamInfo<LongCommand> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, hence no space as in PrintTo.
                             return "Lc" + std::to_string(info.param.lc);
                         });

TEST_F(CardCommandTest, OnlyTheLowEightBitsOfEveryIntegerAreUsed) {
    fake::queueBytes(replyFrame(0x90, 0x00));
    // Lc 300 is 44: the data end 44 bytes before a page the library may not touch.
    const Bytes data(44, 0x5A);
    const GuardedBytes guarded(data);
    HostBuffers host;
    // Each value reduces to its low byte: slot 01, CLA 00, INS A4, P1 04, P2 00, Lc 2C, Le FF. The
    // negative ones check that the sign bits are dropped too.
    const Apdu wide = {0x101, -256, 0x3A4, 0x104, -512, 300, guarded.data(), 0x1FF};

    EXPECT_EQ(communicate(wide, host), 0);

    // Length 34 is 52, that is 44 data bytes + 8. The 44 equal data bytes cancel in the XOR, which
    // leaves 34 ^ E3 ^ 01 ^ A4 ^ 04 ^ 2C ^ FF = A5.
    EXPECT_EQ(fake::written(), wireOf("34E3"
                                      "0100A404002C" +
                                      hexText(data) +
                                      "FF"
                                      "A5"));
}

TEST_F(CardCommandTest, LongestResponseFillsRespExactly) {
    // Every byte has its own value, 0 to 252, so a response that is shifted or has bytes swapped
    // cannot compare equal.
    Bytes data(253);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    fake::queueBytes(replyFrame(0x90, 0x00, data));
    HostBuffers host;

    EXPECT_EQ(communicate(selectMasterFile, host), 0);

    EXPECT_EQ(host.respLen, 253);
    EXPECT_EQ(host.respData(), data);
    // readReply ends its data with a NUL, here a 254th byte. The host's buffer has no room for it,
    // so the first guard byte must still hold the pattern.
    EXPECT_TRUE(host.respUntouchedFrom(253));
}

// A valid reply: its status word and data, and the result it brings.
struct ValidReply {
    const char *name;
    unsigned char sw1, sw2;
    Bytes data;
    // A positive result is the code listed for the status word and -10 stands for an unlisted one.
    // Both come with a delivered reply, so a negative result alone does not mean that the buffers
    // are empty.
    int result;
    friend void PrintTo(const ValidReply &row, std::ostream *os) { *os << row.name; }
};

class StatusReplyTest : public FakePortTest, public ::testing::WithParamInterface<ValidReply> {};

// A valid reply delivers its data and status word, whatever the status word.
TEST_P(StatusReplyTest, DeliversDataLengthAndStatusWord) {
    const ValidReply &row = GetParam();
    fake::queueBytes(replyFrame(row.sw1, row.sw2, row.data));
    HostBuffers host;

    const int result = communicate(selectMasterFile, host);
    EXPECT_EQ(result, row.result);
    EXPECT_TRUE(VUROVOD_HAS_REPLY(result)) << "the header says such a code comes with the reply";

    EXPECT_EQ(host.respData(), row.data);
    EXPECT_TRUE(host.respUntouchedFrom(row.data.size()));
    EXPECT_EQ(host.statusBlock(), statusBlockOf(row.sw1, row.sw2));
}

// The unlisted row differs from success in SW2 alone, so it fails if only SW1 is compared. The two
// rows with 231 show that one code can belong to several status words, with or without data.
INSTANTIATE_TEST_SUITE_P(
    CardCommand, StatusReplyTest,
    ::testing::Values(ValidReply{"FileNotFound", 0x6A, 0x82, {}, 231},
                      ValidReply{"EndOfFileWithData", 0x62, 0x82, {0x01, 0x02, 0x03}, 231},
                      ValidReply{"Unlisted", 0x90, 0x01, {0x55}, -10},
                      ValidReply{"Success", 0x90, 0x00, {0x6F, 0x10}, 0}),
    testsupport::RowName());

// Replies that fail their checks, or never come.
struct FailedReply {
    const char *name;
    std::string bytes;
    int result;
    friend void PrintTo(const FailedReply &row, std::ostream *os) { *os << row.name; }
};

class FailedReplyTest : public FakePortTest, public ::testing::WithParamInterface<FailedReply> {};

TEST_P(FailedReplyTest, DeliversNothingAndKeepsTheLastStatus) {
    const FailedReply &row = GetParam();
    // An earlier command leaves a status word and its message behind.
    fake::queueBytes(replyFrame(0x6A, 0x82));
    // The first command gets buffers of its own, so that the checks below see only what the
    // failing call wrote.
    HostBuffers earlier;
    ASSERT_EQ(communicate(selectMasterFile, earlier), 231);
    char messageBefore[64] = {};
    // A positive code fetches the stored status message and is not looked up itself, so this reads
    // the text that 6A 82 left behind.
    zelkGetErrorInfo(231, messageBefore);

    fake::reset();
    fake::queueBytes(row.bytes);
    HostBuffers host;
    const int result = communicate(selectMasterFile, host);
    EXPECT_EQ(result, row.result);
    EXPECT_FALSE(VUROVOD_HAS_REPLY(result)) << "the header says such a code comes without one";

    EXPECT_TRUE(host.respUntouchedFrom(0)) << "nothing is copied to resp";
    // Failure is not the same as leaving the outputs alone: the length and the status block are
    // set to zero, and only resp keeps its pattern.
    EXPECT_EQ(host.respLen, 0);
    EXPECT_EQ(host.statusBlock(), Bytes(statusSize, 0));
    EXPECT_TRUE(host.statusGuardIntact());
    // readReply returns on a failed frame before it records the status word, so the word of the
    // earlier command has to remain.
    EXPECT_EQ(exchangeState.lastStatusWord[0], 0x6A);
    EXPECT_EQ(exchangeState.lastStatusWord[1], 0x82);
    char messageAfter[64] = {};
    zelkGetErrorInfo(231, messageAfter);
    EXPECT_STREQ(messageAfter, messageBefore);
}

// Each row breaks one thing. The wrong check byte is EA where the XOR gives EB; the wrong length
// 03 has a matching check byte, EC, so that only the length can be refused. The EOT row is split
// into several literals because a hex escape takes in all hex digits after it: "\x020490" would be
// read as one character.
INSTANTIATE_TEST_SUITE_P(
    CardCommand, FailedReplyTest,
    ::testing::Values(FailedReply{"NoReply", "", ERR_RECEIVE_TIMEOUT},
                      FailedReply{"ReaderSendsEot",
                                  "\x02"
                                  "0490"
                                  "\x04",
                                  ERR_ABORTED},
                      FailedReply{"WrongCheckByte", framed("0490006F10EA"), ERR_CHECKSUM},
                      FailedReply{"WrongLength", framed("0390006F10EC"), ERR_FORMAT}),
    testsupport::RowName());

struct PowerDownSlot {
    int slot;
    const char *frameText;
    friend void PrintTo(const PowerDownSlot &row, std::ostream *os) { *os << "slot " << row.slot; }
};

class PowerDownSlotTest : public FakePortTest,
                          public ::testing::WithParamInterface<PowerDownSlot> {};

TEST_P(PowerDownSlotTest, SendsTheLowByteOfTheSlot) {
    fake::queueBytes(replyFrame(0x90, 0x00));

    EXPECT_EQ(vuroVodPowerDown(GetParam().slot, fakePort), 0);

    EXPECT_EQ(fake::written(), wireOf(GetParam().frameText));
}

// Length 02 counts E2 and the slot, and the check byte is 02 ^ E2 ^ slot: E0 for slot 0, 1F for
// FF. Slot 256 has low byte 00 and so sends the same frame as slot 0.
INSTANTIATE_TEST_SUITE_P(PowerDown, PowerDownSlotTest,
                         ::testing::Values(PowerDownSlot{0, "02E200E0"},
                                           PowerDownSlot{1, "02E201E1"},
                                           PowerDownSlot{7, "02E207E7"},
                                           PowerDownSlot{0x1FF, "02E2FF1F"},
                                           PowerDownSlot{256, "02E200E0"}),
                         [](const ::testing::TestParamInfo<PowerDownSlot> &info) {
                             return "Slot" + std::to_string(info.param.slot);
                         });

// The call takes no response buffer, so data in the reply must be received and discarded without
// changing the result. The row with 253 bytes tries this at the greatest length a reply can have.
class PowerDownReplyTest : public FakePortTest, public ::testing::WithParamInterface<ValidReply> {};

TEST_P(PowerDownReplyTest, ReturnsTheResultWhateverDataCame) {
    const ValidReply &row = GetParam();
    fake::queueBytes(replyFrame(row.sw1, row.sw2, row.data));

    EXPECT_EQ(vuroVodPowerDown(0, fakePort), row.result);
}

INSTANTIATE_TEST_SUITE_P(
    PowerDown, PowerDownReplyTest,
    ::testing::Values(ValidReply{"SuccessWithoutData", 0x90, 0x00, {}, 0},
                      ValidReply{"SuccessWithData", 0x90, 0x00, {0x3B, 0x02, 0x14}, 0},
                      ValidReply{"SuccessWithLongestData", 0x90, 0x00, Bytes(253, 0x3B), 0},
                      ValidReply{"CardNotPowered", 0x60, 0x06, {}, 227}),
    testsupport::RowName());

} // namespace
