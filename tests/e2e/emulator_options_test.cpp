// SPDX-License-Identifier: Apache-2.0
// The emulator's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "support.h"

namespace e2e {
namespace {

// Runs argument lists through sim::parseOptions and checks what comes back. parse takes its list
// by value, so it can put a program name in front without touching the caller's row. One test
// checks each value a full command line sets, one checks what an empty line leaves, and a table of
// bad lines must each give Parsed::Error and some message.
sim::Parsed parse(std::vector<const char *> args, sim::Options *options, std::string *error) {
    args.insert(args.begin(), "vurovod-sim");
    // The array has no closing null pointer, unlike main's argv, so the parser must stop at the
    // count: {"--atr"} arrives as a count of 2.
    return sim::parseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(EmulatorOptions, TakesEveryOptionInBothSpellings) {
    sim::Options options;
    std::string error;

    // A value may follow as its own word or after an equals sign. The two --empty options add up
    // to {1, 3} rather than the last one winning, and hex is read in pairs, so --pin=1234 becomes
    // the two bytes 0x12 0x34.
    ASSERT_EQ(parse({"--slots", "4", "--empty=1", "--empty", "3", "--atr", "3b6800", "--pin=1234",
                     "--fault", "hangup=7", "--baud=9600", "--exchanges", "5", "--log", "--control",
                     "/run/reader/control", "--link=/run/reader/port"},
                    &options, &error),
              sim::Parsed::Run)
        << error;

    EXPECT_EQ(options.slots, 4u);
    EXPECT_EQ(options.empty, (std::vector<size_t>{1, 3}));
    EXPECT_EQ(options.atr, (sim::Bytes{0x3B, 0x68, 0x00}));
    EXPECT_EQ(options.pin, (sim::Bytes{0x12, 0x34}));
    EXPECT_EQ(options.fault.kind, sim::FaultKind::Hangup);
    EXPECT_EQ(options.fault.amount, 7u);
    EXPECT_EQ(options.baud, 9600u);
    EXPECT_EQ(options.exchanges, 5u);
    EXPECT_TRUE(options.log);
    EXPECT_EQ(options.control, "/run/reader/control");
    EXPECT_EQ(options.link, "/run/reader/port");
}

TEST(EmulatorOptions, DefaultsToTwoCardsUnpacedAndForever) {
    sim::Options options;
    std::string error;

    ASSERT_EQ(parse({}, &options, &error), sim::Parsed::Run);

    EXPECT_EQ(options.slots, 2u);
    EXPECT_TRUE(options.empty.empty());
    EXPECT_EQ(options.atr, (sim::Bytes{0x3B, 0x02, 0x14, 0x50}));
    EXPECT_EQ(options.pin, (sim::Bytes{0x12, 0x34, 0x56}));
    EXPECT_EQ(options.fault.kind, sim::FaultKind::None);
    EXPECT_EQ(options.baud, 0u);
    // Zero stands for no limit and comes only from the default: the table below has --exchanges 0
    // refused.
    EXPECT_EQ(options.exchanges, 0u);
    EXPECT_FALSE(options.log);
}

struct WrongLine {
    const char *name;
    std::vector<const char *> args;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name in its
    // messages.
    friend void PrintTo(const WrongLine &row, std::ostream *os) { *os << row.name; }
};

class EmulatorOptionsRefuse : public testing::TestWithParam<WrongLine> {};

TEST_P(EmulatorOptionsRefuse, SaysWhy) {
    sim::Options options;
    std::string error;

    EXPECT_EQ(parse(GetParam().args, &options, &error), sim::Parsed::Error);
    EXPECT_FALSE(error.empty());
}

// Each row breaks one rule. With the default two slots, numbered 0 and 1, --empty 2 is out of
// range; 3B0 leaves half a byte over.
INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorOptionsRefuse,
                         testing::Values(WrongLine{"UnknownOption", {"--slot", "1"}},
                                         WrongLine{"StrayArgument", {"reader"}},
                                         WrongLine{"MissingValue", {"--atr"}},
                                         WrongLine{"NoSlots", {"--slots", "0"}},
                                         WrongLine{"TooManySlots", {"--slots", "257"}},
                                         WrongLine{"EmptySlotNotThere", {"--empty", "2"}},
                                         WrongLine{"NegativeNumber", {"--baud", "-9600"}},
                                         WrongLine{"OddHex", {"--atr", "3B0"}},
                                         WrongLine{"NotHex", {"--pin", "12G4"}},
                                         WrongLine{"UnknownFault", {"--fault", "static"}},
                                         WrongLine{"HangupWithoutCount", {"--fault", "hangup="}},
                                         WrongLine{"LateWithoutTime", {"--fault", "late=soon"}},
                                         WrongLine{"NoExchanges", {"--exchanges", "0"}},
                                         WrongLine{"LinkWithoutPath", {"--link="}}),
                         testsupport::RowName());

} // namespace
} // namespace e2e
