// SPDX-License-Identifier: Apache-2.0
// APDUs, expected status words and scripts as the user writes them, checked
// in full before anything reaches the reader.
#ifndef VUROVOD_TOOLS_CLIENT_APDU_TEXT_H
#define VUROVOD_TOOLS_CLIENT_APDU_TEXT_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// One command APDU: the header, the Lc command data bytes and Le.
struct Apdu {
    unsigned char cla = 0;
    unsigned char ins = 0;
    unsigned char p1 = 0;
    unsigned char p2 = 0;
    std::vector<unsigned char> data;
    unsigned char le = 0;
};

// Reads hex text: digits in either case, in groups separated by spaces or
// tabs, each group a whole number of bytes. False, with the reason, otherwise.
bool parseHex(const std::string &text, std::vector<unsigned char> &bytes, std::string &error);

// Reads a whole command APDU, CLA INS P1 P2 [Lc data] [Le], telling the cases
// apart by length: 4 bytes (no data, no Le), 5 (Le only), 5 + Lc (data
// without Le) or 6 + Lc (data and Le). A missing Le is sent as 0.
bool parseApdu(const std::string &text, Apdu &apdu, std::string &error);

// An expected status word: four hex digits, each of which may be X (any).
struct ExpectedStatus {
    bool given = false;
    unsigned char value[2] = {0, 0};
    unsigned char mask[2] = {0, 0}; // the bits that must match
};

// Reads "9000", "61XX" or "6cxx"; false, with the reason, otherwise.
bool parseExpectedStatus(const std::string &text, ExpectedStatus &expected, std::string &error);

bool statusMatches(const ExpectedStatus &expected, const unsigned char *statusWord);

// "61XX": the pattern as the user wrote it, in upper case.
std::string formatExpectedStatus(const ExpectedStatus &expected);

enum class Step { PowerUp, PowerDown, Reset, Apdu };

// One line of a script: what it does, the line it came from and, after an
// "=", the status word it must give.
struct ScriptEntry {
    int line;
    Step step;
    Apdu apdu;
    ExpectedStatus expected;
};

// Reads a script: one step a line, "power-up", "power-down", "reset" (down,
// then up) or an APDU, each optionally followed by "= SW". Blank lines and
// everything from a # to the end of its line are skipped, and so is a UTF-8
// byte order mark. Every bad line is reported, as "line N: reason"; false
// when there was one.
bool parseScript(std::istream &in, std::vector<ScriptEntry> &entries,
                 std::vector<std::string> &errors);

#endif
