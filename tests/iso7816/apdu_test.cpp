// SPDX-License-Identifier: Apache-2.0
// The command APDUs of the shared table of cases, which the Python package's
// tests read as well.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_apdu.h"
#include "link/protocol/hex.h"

namespace {

// Loads a tab-separated table of command APDUs, parses each one and compares the verdict, the case
// name, Nc and Ne with the row. The fields stay text and the parsed numbers go through
// std::to_string, so the table must write plain decimals. A second test checks the wording for
// malformed commands.
struct ApduCase {
    std::string hex, verdict, apduCase, nc, ne;
};

std::vector<ApduCase> readCases() {
    std::vector<ApduCase> cases;
    std::ifstream table(VUROVOD_APDU_CASES);
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        ApduCase c;
        // Only the hex ends at a tab; the rest are split at white space. A row whose verdict is a
        // problem may stop there, since its last three fields stay empty and are not compared.
        std::getline(fields, c.hex, '\t');
        fields >> c.verdict >> c.apduCase >> c.nc >> c.ne;
        cases.push_back(c);
    }
    return cases;
}

std::vector<unsigned char> bytesOf(const std::string &hex) {
    std::vector<unsigned char> bytes(hex.size() / 2);
    hexDecode(bytes.data(), hex.data(), hex.size());
    return bytes;
}

TEST(CommandApdu, EveryCaseOfTheTableIsReadAsItSays) {
    const std::vector<ApduCase> cases = readCases();
    // A table that cannot be opened also yields no cases, and the loop would then pass without
    // checking anything.
    ASSERT_FALSE(cases.empty()) << "no cases in " << VUROVOD_APDU_CASES;
    for (const ApduCase &c : cases) {
        const std::vector<unsigned char> bytes = bytesOf(c.hex);
        iso7816::Apdu apdu{};
        const iso7816::ApduProblem problem = iso7816::parseApdu(bytes.data(), bytes.size(), &apdu);
        EXPECT_EQ(iso7816::apduProblemName(problem), c.verdict) << c.hex;
        if (problem != iso7816::ApduProblem::None)
            continue;
        EXPECT_EQ(iso7816::apduCaseName(apdu.apduCase), c.apduCase) << c.hex;
        EXPECT_EQ(std::to_string(apdu.nc), c.nc) << c.hex;
        EXPECT_EQ(std::to_string(apdu.ne), c.ne) << c.hex;
        // For 00A40000023F00 the data start at offset 5 and end at 7, the full size; a one-byte Le
        // after them makes the size 8, and 8 - 1 is again 7.
        if (apdu.nc > 0) {
            // The data are the APDU's own bytes, just before Le.
            const size_t leLength = !iso7816::hasLe(apdu.apduCase)       ? 0
                                    : iso7816::isExtended(apdu.apduCase) ? 2
                                                                         : 1;
            EXPECT_EQ(apdu.data + apdu.nc, bytes.data() + bytes.size() - leLength) << c.hex;
        }
    }
}

TEST(CommandApdu, TheProblemIsSaidInWords) {
    struct Row {
        std::string hex, text;
    };
    // In the last row 00 00 02 after the header is an extended Lc of 2, and only 01 is left for
    // the data.
    const Row rows[] = {
        {"00A404", "3 bytes; an APDU needs at least CLA INS P1 P2"},
        {"00A40000023F",
         "Lc is 2 but 1 byte follows it; expected 2 data bytes, then an optional Le"},
        {"00A4000000FF", "00 after the header opens an extended length, but only 1 byte "
                         "follows it (an extended Le takes 2)"},
        {"00A40000000000AA", "the extended Lc is 0000 but 1 bytes follow it"},
        {"00A4000000000201", "the extended Lc is 2 but 1 byte follows it; expected 2 data "
                             "bytes, then an optional two-byte Le"},
    };
    for (const Row &row : rows) {
        const std::vector<unsigned char> bytes = bytesOf(row.hex);
        char text[160];
        iso7816::describeApduProblem(bytes.data(), bytes.size(), text, sizeof text);
        EXPECT_EQ(text, row.text) << row.hex;
    }
}

} // namespace
