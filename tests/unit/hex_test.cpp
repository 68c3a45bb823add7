// SPDX-License-Identifier: Apache-2.0
// The hex text of the reader's frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/protocol/hex.h"
#include "support.h"

namespace {

TEST(HexEncode, WritesHighNibbleFirstInUpperCaseWithoutTerminator) {
    const unsigned char bytes[] = {0x3B, 0x00, 0xFF, 0xA5, 0x0C};
    char text[16];
    std::memset(text, '#', sizeof text);
    hexEncode(text, bytes, sizeof bytes);
    EXPECT_EQ(std::string(text, 11), "3B00FFA50C#");
}

TEST(HexDecode, InvertsHexEncodeForEveryByte) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    char text[512];
    hexEncode(text, bytes, 256);
    unsigned char decoded[256];
    hexDecode(decoded, text, sizeof text);
    EXPECT_EQ(std::memcmp(decoded, bytes, 256), 0);
}

// A character that is not 0-9 or A-F is not refused: as the first of a pair
// it gives the low four bits of its code; as the second it drops the first
// one's value, leaving only the low four bits of its code in the high nibble.
struct PairCase {
    const char *name;
    const char *pair;
    unsigned char byte;
};

class HexPair : public testing::TestWithParam<PairCase> {};

TEST_P(HexPair, DecodesByTheBadCharacterRule) {
    unsigned char byte = 0;
    hexDecode(&byte, GetParam().pair, 2);
    EXPECT_EQ(byte, GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(HexDecode, HexPair,
                         testing::Values(PairCase{"UpperCaseDigits", "3B", 0x3B},
                                         PairCase{"LetterPair", "FA", 0xFA},
                                         PairCase{"ValidLetterThenBadCharacter", "Ag", 0x10},
                                         PairCase{"DigitThenLowerCase", "3b", 0x30},
                                         PairCase{"LowerCaseThenDigit", "b3", 0x23},
                                         PairCase{"TwoLowerCase", "ff", 0x60},
                                         PairCase{"TwoBadCharacters", "Gz", 0x70},
                                         PairCase{"ColonReadsAsTen", ":5", 0xA5},
                                         PairCase{"SpaceReadsAsZero", " 9", 0x09}),
                         testsupport::RowName());

TEST(HexDecode, IgnoresAnOddLastCharacter) {
    unsigned char bytes[2] = {0xEE, 0xEE};
    hexDecode(bytes, "3B4", 3);
    EXPECT_EQ(bytes[0], 0x3B);
    EXPECT_EQ(bytes[1], 0xEE);
}

TEST(HexDecode, DecodesIntoTheByteBeforeItsOwnText) {
    char buffer[] = "\x02"
                    "0590003B0214B8";
    hexDecode(reinterpret_cast<unsigned char *>(buffer), buffer + 1, 14);
    const unsigned char block[] = {0x05, 0x90, 0x00, 0x3B, 0x02, 0x14, 0xB8};
    EXPECT_EQ(std::memcmp(buffer, block, sizeof block), 0);
}

} // namespace
