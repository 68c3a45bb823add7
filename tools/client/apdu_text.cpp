// SPDX-License-Identifier: Apache-2.0
#include "apdu_text.h"

#include <cstdio>
#include <limits>

#include "arguments.h"
#include "command_apdu.h"
#include "vurovod.h"

namespace {

// One frame carries at most VUROVOD_MAX_COMMAND_DATA data bytes. The library
// sends more all the same, with the length wrapped, and the reader misreads
// the frame.
const size_t maxFrameData = VUROVOD_MAX_COMMAND_DATA;

using arguments::anyCaseHexValue;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A character as it can stand in a one-line message.
std::string shown(char c) {
    // The cast matters where char is signed: byte 0xC3 would otherwise be negative and print with
    // extra leading F digits.
    const unsigned char byte = static_cast<unsigned char>(c);
    char text[16];
    if (byte >= 0x20 && byte < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02X", byte);
    return text;
}

std::string number(size_t value) {
    return std::to_string(value);
}

// The text of a script line without its comment and the blanks around it.
std::string stripped(std::string line) {
    // The comment goes first because cutting it can expose blanks for the loop below: "reset # go"
    // becomes "reset " and then "reset".
    const size_t comment = line.find('#');
    if (comment != std::string::npos)
        line.erase(comment);
    // Scripts written on Windows end their lines with CR LF.
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r'))
        line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// Changes only ASCII A to Z, so the result does not depend on the locale.
std::string lowerCase(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct StepName {
    const char *name;
    Step step;
};

// parseScriptLine compares these names with a lower-cased command, so a name with a capital letter
// here would never match.
const StepName stepNames[] = {
    {"power-up", Step::PowerUp}, {"power-down", Step::PowerDown}, {"reset", Step::Reset}};

// Reads one script line that is not blank into entry.
bool parseScriptLine(const std::string &line, ScriptEntry &entry, std::string &error,
                     bool longCommands) {
    std::string command = line;
    const size_t equals = line.find('=');
    // The split is at the first '=', so a second one lands in the status text, where
    // parseExpectedStatus refuses it. The status is read before the command: when both are wrong,
    // the error is about the status.
    if (equals != std::string::npos) {
        command = stripped(line.substr(0, equals));
        if (!parseExpectedStatus(line.substr(equals + 1), entry.expected, error))
            return false;
    }
    for (const StepName &name : stepNames) {
        if (lowerCase(command) == name.name) {
            entry.step = name.step;
            return true;
        }
    }
    // Catches a line such as "= 9000", whose command is empty, before its first character is
    // looked at.
    if (command.empty()) {
        error = "no command before '='";
        return false;
    }
    // An APDU begins with a hex digit; anything else was meant as a word.
    if (anyCaseHexValue(command[0]) < 0) {
        error = "unknown step '" + command +
                "'; a line holds power-up, power-down, reset or an APDU in hex";
        return false;
    }
    entry.step = Step::Apdu;
    // A misspelt word that begins with a hex digit ends up here: "eject" fails in parseHex on 'j'
    // at column 2. Columns count from the start of the stripped command, not of the script line.
    if (!parseApdu(command, entry.apdu, error, longCommands)) {
        error = "bad APDU: " + error;
        return false;
    }
    return true;
}

const char byteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

bool parseHex(const std::string &text, std::vector<unsigned char> &bytes, std::string &error) {
    // Empty or blank text succeeds with no bytes. After a failure bytes can still hold the groups
    // before the bad one, so it counts only when the result is true.
    bytes.clear();
    size_t at = 0;
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !isBlank(text[at])) {
            if (anyCaseHexValue(text[at]) < 0) {
                error = shown(text[at]) + " at column " + number(at + 1) + " is not a hex digit";
                return false;
            }
            ++at;
        }
        // Pairs may not span a blank, so the count is checked group by group: "00 A4 0" fails at
        // column 7, and "0 0" fails although it has two digits.
        if ((at - start) % 2 != 0) {
            error = "odd number of hex digits in '" + text.substr(start, at - start) +
                    "' at column " + number(start + 1) + "; each byte takes two";
            return false;
        }
        // The checks above make this safe to read in pairs: each character has a hex value and i +
        // 1 stays inside the group. "A4" gives 10 * 16 + 4 = 164.
        for (size_t i = start; i < at; i += 2)
            bytes.push_back(static_cast<unsigned char>(anyCaseHexValue(text[i]) * 16 +
                                                       anyCaseHexValue(text[i + 1])));
    }
    return true;
}

bool parseApdu(const std::string &text, Apdu &apdu, std::string &error, bool longCommands) {
    std::vector<unsigned char> bytes;
    if (!parseHex(text, bytes, error))
        return false;
    const size_t n = bytes.size();
    if (n > iso7816::maxApduLength) {
        error = number(n) + " bytes; an APDU carries at most " + number(iso7816::maxCommandData) +
                " data bytes (" + number(iso7816::maxApduLength) + " bytes in all)";
        return false;
    }
    iso7816::Apdu parsed;
    if (iso7816::parseApdu(bytes.data(), n, &parsed) != iso7816::ApduProblem::None) {
        char why[160];
        iso7816::describeApduProblem(bytes.data(), n, why, sizeof why);
        error = why;
        return false;
    }
    // This limit belongs to the reader's frame, not to the APDU format, so it is tested only once
    // the APDU has parsed and its Lc is known.
    if (parsed.nc > maxFrameData && !longCommands) {
        error = "Lc is " + number(parsed.nc) + "; a frame to the reader carries at most " +
                number(maxFrameData) +
                " data bytes (--chaining chain or envelope sends more in pieces)";
        return false;
    }
    // The caller's apdu is written only from here on, so refused text leaves it as it was.
    apdu = Apdu();
    apdu.cla = parsed.cla;
    apdu.ins = parsed.ins;
    apdu.p1 = parsed.p1;
    apdu.p2 = parsed.p2;
    apdu.data.assign(parsed.data, parsed.data + parsed.nc);
    apdu.leGiven = iso7816::hasLe(parsed.apduCase);
    // Le is one byte here, and 256 and above become 0. A missing Le can give 0 too, so leGiven is
    // what tells the cases apart.
    apdu.le = static_cast<unsigned char>(parsed.ne < 256 ? parsed.ne : 0);
    apdu.bytes = bytes;
    return true;
}

bool parseExpectedStatus(const std::string &text, ExpectedStatus &expected, std::string &error) {
    std::string digits;
    for (char c : text) {
        // Blanks are dropped everywhere, not just at the ends, so "90 00" reads the same as
        // "9000".
        if (!isBlank(c) && c != '\r')
            digits += c;
    }
    if (digits.size() != 4) {
        error = "the expected status word '" + stripped(text) +
                "' is not four hex digits (X for any, as in 61XX)";
        return false;
    }
    expected = ExpectedStatus();
    expected.given = true;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Even positions are the high half of a byte, odd ones the low half. "61XX" gives value 61
        // 00 and mask FF 00: an X is skipped and leaves both its value and mask bits at 0.
        const int shift = i % 2 == 0 ? 4 : 0;
        if (digits[i] == 'X' || digits[i] == 'x')
            continue;
        const int value = anyCaseHexValue(digits[i]);
        if (value < 0) {
            error = "the expected status word '" + digits + "' has " + shown(digits[i]) +
                    ", neither a hex digit nor X";
            return false;
        }
        expected.value[i / 2] = static_cast<unsigned char>(expected.value[i / 2] | value << shift);
        expected.mask[i / 2] = static_cast<unsigned char>(expected.mask[i / 2] | 0xF << shift);
    }
    return true;
}

bool statusMatches(const ExpectedStatus &expected, const unsigned char *statusWord) {
    // Relies on value having no bits outside mask, which parseExpectedStatus ensures. With mask FF
    // 00, the status 61 10 is reduced to 61 00 and matches. A default ExpectedStatus has an empty
    // mask and matches every status word.
    return (statusWord[0] & expected.mask[0]) == expected.value[0] &&
           (statusWord[1] & expected.mask[1]) == expected.value[1];
}

std::string formatExpectedStatus(const ExpectedStatus &expected) {
    std::string text;
    const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 4; ++i) {
        const int shift = i % 2 == 0 ? 4 : 0;
        // A mask digit of 0 marks an X, because a given digit always sets all four of its mask
        // bits, even when the digit itself is 0.
        const bool open = ((expected.mask[i / 2] >> shift) & 0xF) == 0;
        text += open ? 'X' : digits[(expected.value[i / 2] >> shift) & 0xF];
    }
    return text;
}

bool ScriptReader::nextLine(std::string &line, bool &cut) {
    char kept[maxLineKept + 1];
    in_.getline(kept, sizeof kept);
    const std::streamsize count = in_.gcount();
    // getline fails both on a full buffer and at the end of the input; only the full buffer comes
    // with maxLineKept characters counted. A line of exactly that length still fits, because its
    // newline is taken without a failure.
    cut = in_.fail() && count == static_cast<std::streamsize>(sizeof kept - 1);
    if (in_.fail() && !cut)
        return false; // nothing left
    // The newline was taken but not stored, unless the input ended first.
    const bool ended = in_.eof();
    // gcount includes the newline that was taken, hence the 1 subtracted unless the line was cut
    // or ended with the input.
    line.assign(kept, static_cast<size_t>(count) - (cut || ended ? 0 : 1));
    if (cut) {
        // Only failbit is cleared, so that ignore can read on; badbit stays set for failed() to
        // report.
        in_.clear(in_.rdstate() & ~std::ios::failbit);
        in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return true;
}

ScriptReader::Read ScriptReader::next(ScriptEntry &entry, std::string &error) {
    std::string line;
    bool cut = false;
    while (nextLine(line, cut)) {
        ++line_;
        // The mark can only stand at the very start of the input. Left in place, it would make the
        // first command look like an unknown step.
        if (line_ == 1 && line.compare(0, 3, byteOrderMark) == 0)
            line.erase(0, 3);
        // Must be noted before stripped() removes the '#'. If a cut line has one, everything
        // dropped was comment and the step is complete.
        const bool commentKept = line.find('#') != std::string::npos;
        line = stripped(line);
        // Resets what an earlier line left in entry, and sets the line number even when the result
        // is Bad.
        entry = ScriptEntry{line_, Step::Apdu, Apdu(), ExpectedStatus()};
        // Tested before the empty-line check, so an overlong line is bad even when all that was
        // kept of it is blanks.
        if (cut && !commentKept) {
            error = "line " + number(static_cast<size_t>(line_)) + ": longer than " +
                    number(maxLineKept) + " characters; a line holds one step";
            return Read::Bad;
        }
        if (line.empty())
            continue;
        if (!parseScriptLine(line, entry, error, longCommands_)) {
            error.insert(0, "line " + number(static_cast<size_t>(line_)) + ": ");
            return Read::Bad;
        }
        return Read::Step;
    }
    return Read::End;
}
