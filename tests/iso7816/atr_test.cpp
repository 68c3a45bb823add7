// SPDX-License-Identifier: Apache-2.0
// The answers to reset of the shared table of cases, which the Python
// package's tests read as well.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "atr.h"
#include "link/protocol/hex.h"

namespace {

// Reads answers to reset with their expected verdicts from a table and compares the name of the
// problem found in each. A second test fixes the wording for two malformed answers.
struct AtrCase {
    std::string hex;
    std::string verdict;
};

std::vector<AtrCase> readCases() {
    std::vector<AtrCase> cases;
    std::ifstream table(VUROVOD_ATR_CASES);
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The first tab splits the line and everything after it is the verdict, so trailing blanks
        // would make the comparison fail. Lines without a tab are skipped.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        cases.push_back(AtrCase{line.substr(0, tab), line.substr(tab + 1)});
    }
    return cases;
}

std::vector<unsigned char> bytesOf(const std::string &hex) {
    std::vector<unsigned char> bytes(hex.size() / 2);
    hexDecode(bytes.data(), hex.data(), hex.size());
    return bytes;
}

TEST(AnswerToReset, EveryCaseOfTheTableIsJudgedAsItSays) {
    const std::vector<AtrCase> cases = readCases();
    ASSERT_FALSE(cases.empty()) << "no cases in " << VUROVOD_ATR_CASES;
    for (const AtrCase &c : cases) {
        const std::vector<unsigned char> atr = bytesOf(c.hex);
        EXPECT_EQ(iso7816::atrProblemName(iso7816::atrProblem(atr.data(), atr.size())), c.verdict)
            << c.hex;
    }
}

TEST(AnswerToReset, TheProblemIsSaidInWords) {
    const std::vector<unsigned char> shifted = {0x90, 0x00};
    char text[96];
    iso7816::describeAtrProblem(shifted.data(), shifted.size(), text, sizeof text);
    EXPECT_STREQ(text, "TS is 90, not 3B or 3F");
    // T0 is 02: its high half announces no interface bytes and its low half two historical bytes.
    // With TS and T0 that makes 4 bytes, but only 3 are there.
    const std::vector<unsigned char> cut = {0x3B, 0x02, 0x14};
    iso7816::describeAtrProblem(cut.data(), cut.size(), text, sizeof text);
    EXPECT_STREQ(text, "T0 and its interface bytes announce 4 bytes, there are 3");
}

} // namespace
