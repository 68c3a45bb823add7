// SPDX-License-Identifier: Apache-2.0
// What an answer to reset's bytes say: the shared table of decoded answers,
// which the Python package's tests read as well, and every answer of
// pcsc-tools' list of cards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "atr_fields.h"
#include "link/protocol/hex.h"

namespace {

struct DecodedCase {
    std::string hex;
    std::string description;
};

std::vector<DecodedCase> readDecodedCases() {
    std::vector<DecodedCase> cases;
    std::ifstream table(VUROVOD_DECODED_ATR_CASES);
    bool inCase = false;
    for (std::string line; std::getline(table, line);) {
        if (line.rfind("ATR ", 0) == 0) {
            cases.push_back(DecodedCase{line.substr(4), ""});
            inCase = true;
        } else if (line.empty()) {
            inCase = false;
        } else if (inCase) {
            cases.back().description += line + "\n";
        }
    }
    return cases;
}

std::vector<unsigned char> bytesOf(const std::string &hex) {
    std::vector<unsigned char> bytes(hex.size() / 2);
    hexDecode(bytes.data(), hex.data(), hex.size());
    return bytes;
}

std::string described(const std::vector<unsigned char> &atr) {
    char text[iso7816::atrDescriptionSize];
    iso7816::describeAtr(atr.data(), atr.size(), text, sizeof text);
    return text;
}

TEST(AnswerToResetDecoded, EveryCaseOfTheTableReadsAsItSays) {
    const std::vector<DecodedCase> cases = readDecodedCases();
    ASSERT_FALSE(cases.empty()) << "no cases in " << VUROVOD_DECODED_ATR_CASES;
    for (const DecodedCase &c : cases)
        EXPECT_EQ(described(bytesOf(c.hex)), c.description) << c.hex;
}

TEST(AnswerToResetDecoded, ATooSmallBufferGetsTheStartOfTheTextEnded) {
    const std::vector<unsigned char> atr = bytesOf("3B8F8001804F0CA000000306030001000000006A");
    const std::string whole = described(atr);
    char text[40];
    std::memset(text, 'x', sizeof text);
    iso7816::describeAtr(atr.data(), atr.size(), text, sizeof text);
    EXPECT_EQ(std::string(text), whole.substr(0, sizeof text - 1));
}

// pcsc-tools' list: answers real cards gave, some with a wrong TCK, some cut
// short or with bytes after them. Each entry that is an answer and not a
// pattern is read to its last byte, its description fits, and its TCK verdict
// is the exclusive or of T0 to its end.
const char cardList[] = "/usr/share/pcsc/smartcard_list.txt";

TEST(AnswerToResetDecoded, EveryAnswerOfPcscToolsListIsReadToItsLastByte) {
    std::ifstream list(cardList);
    if (!list) {
        const char *ci = std::getenv("CI");
        if (ci != nullptr && std::strcmp(ci, "true") == 0)
            FAIL() << cardList << " is missing: apt-get install pcsc-tools";
        GTEST_SKIP() << cardList << " is missing: apt-get install pcsc-tools";
    }
    int answers = 0;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] != '3' ||
            line.find_first_not_of("0123456789ABCDEF ") != std::string::npos)
            continue;
        std::string hex;
        for (char c : line)
            if (c != ' ')
                hex += c;
        const std::vector<unsigned char> atr = bytesOf(hex);
        ++answers;
        iso7816::AtrFields fields;
        iso7816::readAtrFields(atr.data(), atr.size(), fields);
        size_t interfaceBytes = 0;
        for (size_t g = 0; g < fields.groupCount; ++g)
            interfaceBytes +=
                static_cast<size_t>(__builtin_popcount(fields.groups[g].present & 0x0F));
        const bool hasCheckByte = fields.check == iso7816::CheckByte::Correct ||
                                  fields.check == iso7816::CheckByte::Wrong;
        EXPECT_EQ(2 + interfaceBytes + fields.historicalPresent + (hasCheckByte ? 1 : 0) +
                      fields.extraBytes,
                  atr.size())
            << line;
        if (hasCheckByte) {
            unsigned char sum = 0;
            for (size_t i = 1; i < atr.size() - fields.extraBytes; ++i)
                sum = static_cast<unsigned char>(sum ^ atr[i]);
            EXPECT_EQ(fields.check == iso7816::CheckByte::Correct, sum == 0) << line;
        }
        const std::string text = described(atr);
        EXPECT_LT(text.size() + 1, iso7816::atrDescriptionSize) << line;
        EXPECT_EQ(text.back(), '\n') << line;
    }
    EXPECT_GT(answers, 1000) << "the list held few answers: is it " << cardList << "?";
}

} // namespace
