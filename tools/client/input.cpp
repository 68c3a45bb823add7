/*
 * Turns the program's arguments and the lines of a script into checked values, or gives the reason
 * they are wrong as text. For a command line, readOptions separates options from the other words,
 * the first of which names the command, and readCommandArguments reads the rest. For a script,
 * each line goes through stripped and parseScriptLine, and bad lines are collected rather than
 * ending the pass. Both paths meet in parseApdu, which builds on parseHex, so an APDU obeys the
 * same rules wherever it is typed. Output parameters may be partly filled after a false return and
 * count only after a true one.
 */
#include "input.h"

#include <cstdio>

#include "arguments.h"

namespace {

// A short APDU carries at most 255 data bytes after its header, Lc and Le.
const size_t headerSize = 4;
const size_t maxData = 255;
// 4 header bytes, 1 for Lc, 255 of data and 1 for Le make 261.
const size_t maxApduSize = headerSize + 1 + maxData + 1;

using arguments::hexValue;

// Carriage return is not a blank here; stripped and parseExpectedStatus deal with it themselves.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A character as it can stand in a one-line message.
std::string shown(char c) {
    // Plain char may be signed. Without the cast, 0xC3 could widen to a negative int and print as
    // FFFFFFC3.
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

// Reads a whole number in decimal (with an optional sign) or, after 0x, in
// hex. False when the text is anything else or lies outside min..max.
bool parseNumber(const std::string &text, long long min, long long max, long long &value) {
    return arguments::parseNumber(text, arguments::NumberForm::SignedOrHex, min, max, value);
}

struct CommandName {
    const char *name;
    Command command;
};

// Help and version are missing because they are options, found by parseCommandLine before this
// table is searched.
const CommandName commandNames[] = {
    {"ports", Command::Ports}, {"power-up", Command::PowerUp}, {"power-down", Command::PowerDown},
    {"apdu", Command::Apdu},   {"script", Command::Script},    {"error", Command::Error}};

// The match is exact and case-sensitive, unlike the step words of a script. None tells
// parseCommandLine that the name is unknown.
Command commandNamed(const std::string &name) {
    for (const CommandName &entry : commandNames) {
        if (name == entry.name)
            return entry.command;
    }
    return Command::None;
}

// Checks the command's own arguments and fills in what they give.
bool readCommandArguments(const std::string &name, const std::vector<std::string> &arguments,
                          Invocation &invocation, std::string &error) {
    // Needs invocation.command to be set already; name serves only the message.
    switch (invocation.command) {
    case Command::Ports:
    case Command::PowerUp:
    case Command::PowerDown:
        if (!arguments.empty()) {
            error = name + " takes no argument, got '" + arguments[0] + "'";
            return false;
        }
        return true;
    case Command::Apdu: {
        if (arguments.empty()) {
            error = "apdu needs the APDU in hex, e.g. apdu 00A4000002 3F00";
            return false;
        }
        std::string text;
        // The shell splits "apdu 00A4000002 3F00" into two arguments, and this joins them again.
        // The space keeps each argument a hex group of its own, so an odd digit in one is reported
        // instead of pairing with the next. Columns in error messages count along this joined
        // text.
        for (const std::string &argument : arguments)
            text += (text.empty() ? "" : " ") + argument;
        if (!parseApdu(text, invocation.apdu, error)) {
            error = "bad APDU: " + error;
            return false;
        }
        return true;
    }
    case Command::Script:
        if (arguments.size() != 1) {
            error = "script needs exactly one FILE (- for standard input)";
            return false;
        }
        invocation.scriptPath = arguments[0];
        return true;
    case Command::Error: {
        long long code = 0;
        // The limits are those of a 32-bit int, so the narrowing cast below loses nothing.
        if (arguments.size() != 1 ||
            !parseNumber(arguments[0], -2147483647LL - 1, 2147483647LL, code)) {
            error = "error needs one CODE, a whole number such as -11 or 231";
            return false;
        }
        invocation.code = static_cast<int>(code);
        return true;
    }
    default:
        return false;
    }
}

// Takes the value of an option given as "--name value" or "--name=value", or
// in its short form (when it has one) as "-x value" or "-xvalue".
bool optionValue(const std::vector<std::string> &args, size_t &i, const std::string &name,
                 const std::string &shortName, std::string &value, bool &matched,
                 std::string &error) {
    // A true return with matched false means "not this option", and the caller tries the next one.
    // False is kept for an option whose value is missing.
    const std::string &arg = args[i];
    matched = false;
    // The test for an empty short name matters for --lang, which has none: without it an empty
    // argument would equal the empty name and count as --lang.
    if (arg == name || (!shortName.empty() && arg == shortName)) {
        matched = true;
        if (i + 1 == args.size()) {
            error = name + " needs a value";
            return false;
        }
        // Moves the caller's index too, so readOptions does not read the value again as an
        // argument. The value is taken whatever it looks like: "--slot -1" hands -1 to the range
        // check.
        value = args[++i];
        return true;
    }
    std::string given;
    std::string givenValue;
    if (arguments::splitLongOption(arg, given, givenValue) && given == name) {
        matched = true;
        value = givenValue;
        return true;
    }
    // The argument must be longer than the short name, so the value is never empty here: "-s5"
    // gives "5".
    if (!shortName.empty() && arg.size() > shortName.size() &&
        arg.compare(0, shortName.size(), shortName) == 0) {
        matched = true;
        value = arg.substr(shortName.size());
        return true;
    }
    return true;
}

bool isHelp(const std::string &arg) {
    return arg == "--help" || arg == "-h";
}

// The pointer to member says which bool of Invocation to set, so a new flag needs just a row in
// the table. A null shortName means there is no short form.
struct Flag {
    const char *name;
    const char *shortName;
    bool Invocation::*field;
};

const Flag flags[] = {{"--keep-going", nullptr, &Invocation::keepGoing},
                      {"--verbose", "-v", &Invocation::verbose},
                      {"--json", nullptr, &Invocation::json}};

bool readFlag(const std::string &arg, Invocation &invocation) {
    for (const Flag &flag : flags) {
        // Whole arguments are compared, so a flag takes no value: "--json=1" matches nothing and
        // ends as an unknown option.
        if (arg == flag.name || (flag.shortName != nullptr && arg == flag.shortName)) {
            invocation.*flag.field = true;
            return true;
        }
    }
    return false;
}

struct LanguageName {
    const char *name;
    Language language;
};

const LanguageName languageNames[] = {
    {"both", Language::Both}, {"zh", Language::Chinese}, {"en", Language::English}};

bool readLanguage(const std::string &value, Invocation &invocation, std::string &error) {
    for (const LanguageName &entry : languageNames) {
        if (value == entry.name) {
            invocation.language = entry.language;
            return true;
        }
    }
    error = "--lang must be zh, en or both, not '" + value + "'";
    return false;
}

bool readSlot(const std::string &value, Invocation &invocation, std::string &error) {
    long long slot = 0;
    if (!parseNumber(value, 0, 255, slot)) {
        error = "--slot must be a number from 0 to 255, not '" + value + "'";
        return false;
    }
    invocation.slot = static_cast<int>(slot);
    return true;
}

// Takes the options out of args and leaves the rest, in order, in positional.
bool readOptions(const std::vector<std::string> &args, Invocation &invocation,
                 std::vector<std::string> &positional, bool &portGiven, std::string &error) {
    // optionValue may advance i past a separate value. When an option is repeated, the last one
    // wins.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (readFlag(arg, invocation))
            continue;
        bool matched = false;
        std::string value;
        if (!optionValue(args, i, "--port", "-p", value, matched, error))
            return false;
        if (matched) {
            invocation.port = value;
            // Kept apart from the port itself so that parseCommandLine can tell an empty --port
            // value from no --port at all.
            portGiven = true;
            continue;
        }
        if (!optionValue(args, i, "--slot", "-s", value, matched, error))
            return false;
        if (matched) {
            if (!readSlot(value, invocation, error))
                return false;
            continue;
        }
        if (!optionValue(args, i, "--lang", "", value, matched, error))
            return false;
        if (matched) {
            if (!readLanguage(value, invocation, error))
                return false;
            continue;
        }
        // A lone "-" is an argument: the script on standard input.
        if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            // An argument with a digit after its dash is not refused, which lets "error -11" pass
            // its code as a plain argument.
            error = "unknown option '" + arg + "'";
            return false;
        }
        positional.push_back(arg);
    }
    return true;
}

// The text of a script line without its comment and the blanks around it.
std::string stripped(std::string line) {
    // The comment goes first, so that the blanks before it become trailing ones and are removed
    // next: " 3F00 # file" gives "3F00". There is no way to quote a #.
    const size_t comment = line.find('#');
    if (comment != std::string::npos)
        line.erase(comment);
    // Scripts written on Windows end their lines with CR LF.
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r'))
        line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // substr would throw if given npos, hence the separate case for a line with nothing left.
    return start == std::string::npos ? std::string() : line.substr(start);
}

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

const StepName stepNames[] = {
    {"power-up", Step::PowerUp}, {"power-down", Step::PowerDown}, {"reset", Step::Reset}};

// Reads one script line that is not blank into entry.
bool parseScriptLine(const std::string &line, ScriptEntry &entry, std::string &error) {
    std::string command = line;
    // Splits at the first '='. A second one falls into the expected status and is refused there,
    // as in "= 9000 = 1".
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
        // Stripped again because the blanks before '=' were inside the line until now.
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
    // Reached by a line such as "= 9000". Without this test it would be reported as an unknown
    // step with an empty name.
    if (command.empty()) {
        error = "no command before '='";
        return false;
    }
    // An APDU begins with a hex digit; anything else was meant as a word.
    if (hexValue(command[0]) < 0) {
        // A word that starts with a letter from A to F passes the test above. "apdu 00A4" is
        // therefore reported by parseHex, for the 'p' at column 2.
        error = "unknown step '" + command +
                "'; a line holds power-up, power-down, reset or an APDU in hex";
        return false;
    }
    entry.step = Step::Apdu;
    if (!parseApdu(command, entry.apdu, error)) {
        error = "bad APDU: " + error;
        return false;
    }
    return true;
}

const char byteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

bool parseHex(const std::string &text, std::vector<unsigned char> &bytes, std::string &error) {
    // On failure the groups before the bad one stay in bytes. Blank text succeeds with no bytes,
    // and parseApdu then refuses it as too short.
    bytes.clear();
    size_t at = 0;
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !isBlank(text[at])) {
            if (hexValue(text[at]) < 0) {
                error = shown(text[at]) + " at column " + number(at + 1) + " is not a hex digit";
                return false;
            }
            ++at;
        }
        // Checked for each group, not for the whole text: "0 0A4" has four digits but is refused
        // at column 1.
        if ((at - start) % 2 != 0) {
            error = "odd number of hex digits in '" + text.substr(start, at - start) +
                    "' at column " + number(start + 1) + "; each byte takes two";
            return false;
        }
        // The pairs are complete after the check above, so i + 1 stays inside the group. "3F"
        // gives 3 * 16 + 15 = 63.
        for (size_t i = start; i < at; i += 2)
            bytes.push_back(
                static_cast<unsigned char>(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
    }
    return true;
}

bool parseApdu(const std::string &text, Apdu &apdu, std::string &error) {
    std::vector<unsigned char> bytes;
    if (!parseHex(text, bytes, error))
        return false;
    const size_t n = bytes.size();
    if (n < headerSize) {
        error = number(n) + " bytes; an APDU needs at least CLA INS P1 P2";
        return false;
    }
    if (n > maxApduSize) {
        error = number(n) + " bytes; an APDU carries at most " + number(maxData) + " data bytes (" +
                number(maxApduSize) + " bytes in all)";
        return false;
    }
    // Starting afresh leaves data empty and Le at 0 for the forms that lack them.
    apdu = Apdu();
    apdu.cla = bytes[0];
    apdu.ins = bytes[1];
    apdu.p1 = bytes[2];
    apdu.p2 = bytes[3];
    if (n == headerSize)
        return true;
    // A lone fifth byte is Le, not Lc: 00 C0 00 00 10 sets le to 0x10 and carries no data. This
    // must be settled before the byte is read as Lc below.
    if (n == headerSize + 1) {
        apdu.le = bytes[4];
        return true;
    }
    const size_t lc = bytes[4];
    const size_t dataStart = headerSize + 1;
    // For 00A4000002 3F00, n is 7 and Lc is 2, so 5 + 2 fits without Le; one more byte makes 8 and
    // is Le. With Lc 3 the same two data bytes fit neither form and are refused.
    if (n != dataStart + lc && n != dataStart + lc + 1) {
        const size_t following = n - dataStart;
        error = "Lc is " + number(lc) + " but " + number(following) +
                (following == 1 ? " byte follows" : " bytes follow") + " it; expected " +
                number(lc) + " data bytes, then an optional Le";
        return false;
    }
    apdu.data.assign(bytes.begin() + dataStart, bytes.begin() + dataStart + lc);
    if (n == dataStart + lc + 1)
        apdu.le = bytes[n - 1];
    return true;
}

bool parseExpectedStatus(const std::string &text, ExpectedStatus &expected, std::string &error) {
    // Blanks are dropped inside the word as well, so "90 00" reads as 9000.
    std::string digits;
    for (char c : text) {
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
        const int shift = i % 2 == 0 ? 4 : 0;
        // X leaves its four bits clear in both value and mask, so they are not compared. 61XX
        // becomes value 61 00 with mask FF 00.
        if (digits[i] == 'X' || digits[i] == 'x')
            continue;
        const int value = hexValue(digits[i]);
        if (value < 0) {
            error = "the expected status word '" + digits + "' has " + shown(digits[i]) +
                    ", neither a hex digit nor X";
            return false;
        }
        // i / 2 picks the byte and shift the half: the first digit of each pair goes to the high
        // four bits. The cast is there because | yields an int.
        expected.value[i / 2] = static_cast<unsigned char>(expected.value[i / 2] | value << shift);
        expected.mask[i / 2] = static_cast<unsigned char>(expected.mask[i / 2] | 0xF << shift);
    }
    return true;
}

// Reads two bytes, SW1 then SW2. For 61XX a reply of 61 1C matches, since 1C & 00 is 00. The given
// field is not looked at here.
bool statusMatches(const ExpectedStatus &expected, const unsigned char *statusWord) {
    return (statusWord[0] & expected.mask[0]) == expected.value[0] &&
           (statusWord[1] & expected.mask[1]) == expected.value[1];
}

std::string formatExpectedStatus(const ExpectedStatus &expected) {
    std::string text;
    const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 4; ++i) {
        const int shift = i % 2 == 0 ? 4 : 0;
        // Reverses parseExpectedStatus, where four mask bits are either all set or all clear.
        // Lower-case digits come back in upper case.
        const bool open = ((expected.mask[i / 2] >> shift) & 0xF) == 0;
        text += open ? 'X' : digits[(expected.value[i / 2] >> shift) & 0xF];
    }
    return text;
}

bool parseScript(std::istream &in, std::vector<ScriptEntry> &entries,
                 std::vector<std::string> &errors) {
    entries.clear();
    errors.clear();
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number agrees with what an editor shows.
        ++lineNumber;
        // Left in place, the mark would make even a comment or blank first line look like a bad
        // step. compare copes with a line shorter than three bytes.
        if (lineNumber == 1 && line.compare(0, 3, byteOrderMark) == 0)
            line.erase(0, 3);
        line = stripped(line);
        if (line.empty())
            continue;
        // Built anew for each line, so no expected status carries over from the line before.
        ScriptEntry entry{lineNumber, Step::Apdu, Apdu(), ExpectedStatus()};
        std::string error;
        if (!parseScriptLine(line, entry, error)) {
            // Reading goes on, so one pass finds all bad lines. After a false return entries still
            // holds the good ones, including those that follow a bad line.
            errors.push_back("line " + number(static_cast<size_t>(lineNumber)) + ": " + error);
            continue;
        }
        entries.push_back(entry);
    }
    // A script with no steps counts as good and leaves entries empty.
    return errors.empty();
}

bool parseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error) {
    invocation = Invocation();
    // Asking for help or the version is never an error, whatever else the
    // line holds.
    for (const std::string &arg : args) {
        if (isHelp(arg)) {
            invocation.command = Command::Help;
            return true;
        }
    }
    // A second pass, so that help wins over --version in whichever order they stand.
    for (const std::string &arg : args) {
        if (arg == "--version") {
            invocation.command = Command::Version;
            return true;
        }
    }
    std::vector<std::string> positional;
    bool portGiven = false;
    if (!readOptions(args, invocation, positional, portGiven, error))
        return false;
    if (positional.empty()) {
        error = "no command given; try --help";
        return false;
    }
    const std::string &name = positional[0];
    invocation.command = commandNamed(name);
    if (invocation.command == Command::None) {
        error = "unknown command '" + name + "'; try --help";
        return false;
    }
    // positional is not empty here, so begin() + 1 is valid even when the command has no
    // arguments.
    const std::vector<std::string> arguments(positional.begin() + 1, positional.end());
    if (!readCommandArguments(name, arguments, invocation, error))
        return false;
    // Has to wait until the command is known, because options may stand before it.
    if (invocation.keepGoing && invocation.command != Command::Script) {
        error = "--keep-going applies to script only";
        return false;
    }
    // Only the error texts and the list of ports can be had without a reader.
    const bool needsPort =
        invocation.command != Command::Error && invocation.command != Command::Ports;
    // Checked last, so a mistake in the command or its arguments is reported ahead of a missing
    // port.
    if (needsPort && invocation.port.empty()) {
        error = portGiven ? "--port needs a device path" : "--port PATH is required; try --help";
        return false;
    }
    return true;
}
