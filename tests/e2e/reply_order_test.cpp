// SPDX-License-Identifier: Apache-2.0
// A reply belongs to its command: after a reply the reader spoilt, one it was
// still sending when the library gave up, or one it sent late, every later
// command on the line gets its own answer, on either slot, or fails; never an
// earlier command's. The reader runs at 9600 baud, as a real one does, so that
// a long spoilt reply is still on the line when the next command goes out.
#include <gtest/gtest.h>

#include <string>

#include "control.h"
#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

const unsigned char selectIns = 0xA4;
const unsigned char readBinaryIns = 0xB0;
const int slots = 2;
// Commands in a run, and the ones whose reply is spoilt.
const int commands = 8;
bool spoilt(int command) {
    return command == 1 || command == 4;
}

// Every command of a run reads a part of the file no other command reads, so
// an answer shows which command it belongs to.
struct Read {
    int slot;
    unsigned char offset;
    unsigned char length;
};

Read readOf(int command) {
    return Read{command % slots, static_cast<unsigned char>(11 * command + 3),
                static_cast<unsigned char>(5 + command)};
}

sim::Bytes expectedOf(const Read &read) {
    const auto from = sim::elementaryFileContent.begin() + read.offset;
    return sim::Bytes(from, from + read.length);
}

struct OrderCase {
    const char *name;
    const char *fault;
};

class ReplyOrder : public testing::TestWithParam<OrderCase> {
  protected:
    static sim::Options paced() {
        sim::Options options = sim::defaultOptions();
        options.baud = 9600;
        return options;
    }

    void SetUp() override {
        for (int slot = 0; slot < slots; ++slot) {
            unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
            uint32_t atrLen = 0;
            ASSERT_EQ(vuroVodPowerUp(slot, atr, &atrLen, line_.port()), 0);
            const sim::Bytes file = {0x10, 0x01};
            ASSERT_EQ(sendApdu(line_.port(), selectIns, 0x00, 0x00, file, 0, slot).result, 0);
        }
    }

    ReaderLine line_{paced()};
};

TEST_P(ReplyOrder, EveryAnswerDeliveredIsItsOwnCommands) {
    int delivered = 0;
    for (int command = 0; command < commands; ++command) {
        if (spoilt(command)) {
            std::string error;
            ASSERT_TRUE(sim::queueControlLine(std::string("fault ") + GetParam().fault, &error))
                << error;
        }
        const Read read = readOf(command);
        const Response response =
            sendApdu(line_.port(), readBinaryIns, 0x00, read.offset, {}, read.length, read.slot);
        if (response.result == 0) {
            ++delivered;
            EXPECT_EQ(response.data, expectedOf(read)) << "command " << command;
        } else {
            EXPECT_TRUE(response.data.empty());
        }
        // Every command the reader answered whole is answered to its host.
        if (!spoilt(command)) {
            EXPECT_EQ(response.result, 0) << "command " << command;
        }
    }
    EXPECT_GE(delivered, commands - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyOrder,
    testing::Values(OrderCase{"EndlessNoise", "flood"}, OrderCase{"EndlessRestarts", "restarts"},
                    OrderCase{"AbandonedMidReply", "eot"}, OrderCase{"BadCheckByte", "bad-check"},
                    OrderCase{"NeverEnded", "overlong"}, OrderCase{"LateReply", "late=2500"}),
    testsupport::RowName());

} // namespace
} // namespace e2e
