// SPDX-License-Identifier: Apache-2.0
// Cards put in and taken out, and one-off faults, while the emulator runs:
// the control lines through the real library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "control.h"
#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

const unsigned char selectIns = 0xA4;
const sim::Bytes masterFile = {0x3F, 0x00};

int powerUp(const ReaderLine &line, int slot = 0) {
    unsigned char atr[254];
    uint32_t atrLen = 0;
    return vuroVodPowerUp(slot, atr, &atrLen, line.port());
}

void control(const std::string &line) {
    std::string error;
    ASSERT_TRUE(sim::queueControlLine(line, &error)) << error;
}

TEST(Control, ACardTakenOutAndPutBackIsAFreshUnpoweredCard) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    control("remove 0");
    EXPECT_EQ(powerUp(line), 251);
    const Response absent = sendApdu(line.port(), selectIns, 0x00, 0x00, masterFile, 0);
    EXPECT_EQ(absent.sw1, 0x60);
    EXPECT_EQ(absent.sw2, 0x00);

    control("insert 0");
    const Response unpowered = sendApdu(line.port(), selectIns, 0x00, 0x00, masterFile, 0);
    EXPECT_EQ(unpowered.sw1, 0x60);
    EXPECT_EQ(unpowered.sw2, 0x06);
    EXPECT_EQ(powerUp(line), 0);
    // The other slot never changed.
    EXPECT_EQ(powerUp(line, 1), 0);
}

TEST(Control, AOneOffFaultSpoilsTheNextReplyOnly) {
    ReaderLine line;
    control("fault bad-check");
    EXPECT_EQ(powerUp(line), ERR_CHECKSUM);
    EXPECT_EQ(powerUp(line), 0);
    EXPECT_EQ(powerUp(line), 0);
}

struct Refusal {
    std::string name;
    const char *line;
    friend void PrintTo(const Refusal &row, std::ostream *os) { *os << row.name; }
};

class NotACommand : public testing::TestWithParam<Refusal> {};

TEST_P(NotACommand, IsRefused) {
    std::string error;
    EXPECT_FALSE(sim::queueControlLine(GetParam().line, &error));
    EXPECT_NE(error.find(GetParam().line), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NotACommand,
    testing::Values(Refusal{"InsertWithoutSlot", "insert"}, Refusal{"SlotNotANumber", "insert x"},
                    Refusal{"NegativeSlot", "remove -1"}, Refusal{"SlotTooLong", "remove 1234"},
                    Refusal{"FaultWithoutName", "fault"}, Refusal{"UnknownFault", "fault nothing"},
                    Refusal{"UnknownCommand", "eject 0"}, Refusal{"UpperCase", "INSERT 0"}),
    testsupport::RowName());

TEST(Control, LinesWrittenToTheFifoAreTakenAndLogged) {
    testsupport::TempHome home;
    const std::string fifo = home.dir() + "/control";
    const std::string logPath = home.dir() + "/log";
    FILE *log = std::fopen(logPath.c_str(), "w");
    ASSERT_NE(log, nullptr);
    std::string error;
    ASSERT_TRUE(sim::startControl(fifo, log, &error)) << error;
    ReaderLine line;

    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string lines = "remove 1\nbogus\n";
    ASSERT_EQ(write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(writer);
    for (int i = 0; i < 500 && testsupport::readWholeFile(logPath).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::readWholeFile(logPath), "control: remove 1\n");
    EXPECT_EQ(powerUp(line, 1), 251);
    EXPECT_EQ(powerUp(line, 0), 0);
    control("insert 1");
    EXPECT_EQ(powerUp(line, 1), 0);
    sim::stopControl();
    std::fclose(log);
}

} // namespace
} // namespace e2e
