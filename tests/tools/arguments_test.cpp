// SPDX-License-Identifier: Apache-2.0
// How the emulator, the client and the benchmark read numbers and
// "--name=value" from their command lines.
#include <gtest/gtest.h>

#include <string>

#include "arguments.h"
#include "support.h"

namespace {

using arguments::NumberForm;

// Checks number parsing against a table and option splitting against a few fixed examples. Each
// table row becomes one run of the parameterised test, judged against the same range of -300 to
// 300, and both number forms are covered. Refusals matter as much as successes: a refused text
// must leave the caller's variables as they were.
struct NumberCase {
    const char *name;
    const char *text;
    NumberForm form;
    bool read;
    long long value;
};

// gtest finds this operator through the namespace of NumberCase and prints the row's name on a
// failure; without it the raw bytes of the struct would appear.
std::ostream &operator<<(std::ostream &out, const NumberCase &c) {
    return out << c.name;
}

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, AreReadWithinTheirRangeOrNotAtAll) {
    const NumberCase &c = GetParam();
    // No row expects 77, so it shows whether a refusal wrote anything: "255" ends with 255, while
    // "301" must still leave 77.
    long long value = 77;
    EXPECT_EQ(arguments::parseNumber(c.text, c.form, -300, 300, value), c.read);
    EXPECT_EQ(value, c.read ? c.value : 77);
}

// Twenty nines exceed even an unsigned 64-bit integer, so that row catches an overflow that would
// land back in range.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Numbers,
    ::testing::Values(NumberCase{"Decimal", "255", NumberForm::Decimal, true, 255},
                      NumberCase{"DecimalHighestInRange", "300", NumberForm::Decimal, true, 300},
                      NumberCase{"DecimalAboveRange", "301", NumberForm::Decimal, false, 0},
                      NumberCase{"DecimalTakesNoSign", "+5", NumberForm::Decimal, false, 0},
                      NumberCase{"DecimalTakesNoHex", "0x10", NumberForm::Decimal, false, 0},
                      NumberCase{"DecimalTakesNoBlank", " 5", NumberForm::Decimal, false, 0},
                      NumberCase{"Empty", "", NumberForm::Decimal, false, 0},
                      NumberCase{"HugeDoesNotWrap", "99999999999999999999", NumberForm::Decimal,
                                 false, 0},
                      NumberCase{"Negative", "-11", NumberForm::SignedOrHex, true, -11},
                      NumberCase{"Plus", "+7", NumberForm::SignedOrHex, true, 7},
                      NumberCase{"Hex", "0x1F", NumberForm::SignedOrHex, true, 31},
                      NumberCase{"NegativeHex", "-0X10", NumberForm::SignedOrHex, true, -16},
                      NumberCase{"HexDigitsNeedThePrefix", "1F", NumberForm::SignedOrHex, false, 0},
                      NumberCase{"PrefixAlone", "0x", NumberForm::SignedOrHex, false, 0},
                      NumberCase{"SignAlone", "-", NumberForm::SignedOrHex, false, 0},
                      NumberCase{"BelowRange", "-301", NumberForm::SignedOrHex, false, 0}),
    testsupport::RowName());

TEST(LongOption, SplitsAtTheFirstEquals) {
    std::string name = "unset";
    std::string value = "unset";
    ASSERT_TRUE(arguments::splitLongOption("--atr=3B=00", name, value));
    EXPECT_EQ(name, "--atr");
    EXPECT_EQ(value, "3B=00");
    // The strings are reused on purpose: value still holds "3B=00", so an empty value must really
    // be written.
    ASSERT_TRUE(arguments::splitLongOption("--pin=", name, value));
    EXPECT_EQ(name, "--pin");
    EXPECT_EQ(value, "");
}

TEST(LongOption, LeavesOtherArgumentsAlone) {
    // In turn: no equals sign, a single dash, no dash, nothing at all.
    for (const char *arg : {"--atr", "-s=1", "a=b", ""}) {
        std::string name = "unset";
        std::string value = "unset";
        EXPECT_FALSE(arguments::splitLongOption(arg, name, value)) << arg;
        EXPECT_EQ(name, "unset") << arg;
        EXPECT_EQ(value, "unset") << arg;
    }
}

} // namespace
