// SPDX-License-Identifier: Apache-2.0
// APDUs, expected status words and scripts as the user writes them, checked
// in full before anything reaches the reader.
#ifndef VUROVOD_TOOLS_CLIENT_APDU_TEXT_H
#define VUROVOD_TOOLS_CLIENT_APDU_TEXT_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

// One command APDU, short or extended: the bytes as the user gave them, and
// its header, the Lc command data bytes and Le.
struct Apdu {
    std::vector<unsigned char> bytes;
    unsigned char cla = 0;
    unsigned char ins = 0;
    unsigned char p1 = 0;
    unsigned char p2 = 0;
    std::vector<unsigned char> data;
    unsigned char le = 0; // the frame's Le: 0 when the user gave none, or 256 and more
    bool leGiven = false;
};

// Reads hex text: digits in either case, in groups separated by spaces or
// tabs, each group a whole number of bytes. False, with the reason, otherwise.
bool parseHex(const std::string &text, std::vector<unsigned char> &bytes, std::string &error);

// Reads a whole command APDU, CLA INS P1 P2 [Lc data] [Le], short or
// extended (ISO/IEC 7816-4, as iso7816/command_apdu.h reads it). A missing
// Le is sent as 0. Unless longCommands (command chaining or ENVELOPE is on),
// Lc is at most 247, what one frame to the reader carries.
bool parseApdu(const std::string &text, Apdu &apdu, std::string &error, bool longCommands = false);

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

// A script read one line at a time, so that each line is answered as it
// comes and a script of any size takes no more memory than one line. A line
// holds "power-up", "power-down", "reset" (down, then up) or an APDU, each
// optionally followed by "= SW". Blank lines and everything from a # to the
// end of its line are skipped, and so is a UTF-8 byte order mark.
class ScriptReader {
  public:
    // What a line longer than this keeps; the rest of it is read and dropped,
    // and the line is bad unless its comment began within what was kept.
    static const size_t maxLineKept = 4096;

    enum class Read { Step, Bad, End };

    // longCommands: APDUs may carry more than one frame's data (parseApdu).
    explicit ScriptReader(std::istream &in, bool longCommands = false)
        : in_(in), longCommands_(longCommands) {}

    // The next line that is not blank: Step with entry filled in, or Bad
    // with error ("line N: reason"); End at the end of the input, or when it
    // cannot be read (failed()).
    Read next(ScriptEntry &entry, std::string &error);
    bool failed() const { return in_.bad(); }

  private:
    // One line without its newline, at most maxLineKept characters of it;
    // cut says that there was more. False at the end of the input.
    bool nextLine(std::string &line, bool &cut);

    std::istream &in_;
    bool longCommands_;
    int line_ = 0;
};

#endif
