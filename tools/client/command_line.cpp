// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <sstream>

#include "arguments.h"

namespace {

// Reads a whole number in decimal (with an optional sign) or, after 0x, in
// hex. False when the text is anything else or lies outside min..max.
bool parseSignedOrHex(const std::string &text, long long min, long long max, long long &value) {
    return arguments::parseNumber(text, arguments::NumberForm::SignedOrHex, min, max, value);
}

struct CommandName {
    const char *name;
    Command command;
};

// "reset" is missing here because only a run of steps can hold it; alone or first on the line it
// is caught by readSteps before this table is searched.
const CommandName commandNames[] = {
    {"ports", Command::Ports},   {"power-up", Command::PowerUp}, {"power-down", Command::PowerDown},
    {"apdu", Command::Apdu},     {"script", Command::Script},    {"error", Command::Error},
    {"unlock", Command::Unlock}, {"atr", Command::Atr},          {"trace", Command::Trace},
    {"shell", Command::Shell}};

Command commandNamed(const std::string &name) {
    for (const CommandName &entry : commandNames) {
        if (name == entry.name)
            return entry.command;
    }
    return Command::None;
}

// Four hex digits, such as 6A82 or 9000, are a status word: no result code
// is that large.
bool readStatusWord(const std::string &text, Invocation &invocation) {
    // Returns false without touching the invocation, so the caller can go on to try the same text
    // as a number. "0x1F" also has four characters but fails on the x, and "-123" fails on its
    // sign.
    if (text.size() != 4)
        return false;
    for (char c : text) {
        if (arguments::anyCaseHexValue(c) < 0)
            return false;
    }
    // Each pair of digits makes one byte: 6A82 gives 6 * 16 + 10 = 0x6A, then 8 * 16 + 2 = 0x82.
    for (size_t i = 0; i < 2; ++i)
        invocation.statusWord[i] =
            static_cast<unsigned char>(arguments::anyCaseHexValue(text[2 * i]) * 16 +
                                       arguments::anyCaseHexValue(text[2 * i + 1]));
    invocation.statusWordGiven = true;
    return true;
}

// Checks the command's own arguments and fills in what they give.
bool readCommandArguments(const std::string &name, const std::vector<std::string> &arguments,
                          Invocation &invocation, std::string &error) {
    // The options have been read by now, wherever they stood on the line, so the cases may rely on
    // the port and the chaining mode being set.
    switch (invocation.command) {
    case Command::Ports:
    case Command::Shell:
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
        // The shell may have split the hex into several words; they are joined with single spaces
        // and parsed as one APDU, so "apdu 00A4000002 3F00" is one command.
        for (const std::string &argument : arguments)
            text += (text.empty() ? "" : " ") + argument;
        // What the parser accepts depends on the chaining mode, which is why --chaining has to be
        // known before this point, even when it was typed after the hex.
        if (!parseApdu(text, invocation.apdu, error,
                       invocation.chaining != iso7816::Chaining::Off)) {
            error = "bad APDU: " + error;
            return false;
        }
        return true;
    }
    case Command::Unlock:
        // The port, after the command or as --port.
        if (arguments.size() > 1 || (arguments.size() == 1 && !invocation.port.empty())) {
            error = "unlock takes one PORT, after it or as --port";
            return false;
        }
        if (arguments.size() == 1)
            invocation.port = arguments[0];
        return true;
    case Command::Script:
        if (arguments.size() != 1) {
            error = "script needs exactly one FILE (- for standard input)";
            return false;
        }
        invocation.scriptPath = arguments[0];
        return true;
    case Command::Atr:
        if (arguments.empty()) {
            error = "atr needs an answer to reset in hex, e.g. atr 3B021450";
            return false;
        }
        // Each argument is one complete answer, unlike apdu, whose words are joined: "atr 3B021450
        // 3B00" decodes two answers. One bad answer refuses the whole line.
        for (const std::string &argument : arguments) {
            std::vector<unsigned char> answer;
            if (!parseHex(argument, answer, error)) {
                error.insert(0, "bad answer to reset: ");
                return false;
            }
            if (answer.empty()) {
                error = "atr needs an answer to reset in hex, got an empty one";
                return false;
            }
            invocation.answers.push_back(answer);
        }
        return true;
    case Command::Trace:
        if (arguments.size() > 1) {
            error = "trace takes at most one FILE, the library's own trace where none is given";
            return false;
        }
        if (arguments.size() == 1)
            invocation.tracePath = arguments[0];
        return true;
    case Command::Error: {
        long long code = 0;
        // The status word is tried first, so four plain digits count as one: 9000 is the status
        // word 90 00, not the number 9000. Codes such as -11 or 231 do not have four hex digits
        // and fall through to the number below.
        if (arguments.size() == 1 && readStatusWord(arguments[0], invocation))
            return true;
        // The range is that of a 32-bit int, so the cast further down loses nothing. The minimum
        // is written as a subtraction because the literal 2147483648 would not fit an int before
        // the sign is applied.
        if (arguments.size() != 1 ||
            !parseSignedOrHex(arguments[0], -2147483647LL - 1, 2147483647LL, code)) {
            error = "error needs one CODE, a whole number such as -11 or 231, or a status "
                    "word in four hex digits such as 6A82";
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
    // There are three outcomes: false means the option was named but its value is missing; true
    // with matched false means the word is something else and i has not moved; true with matched
    // true means value is filled in. Callers must check the return value before matched.
    const std::string &arg = args[i];
    matched = false;
    if (arg == name || (!shortName.empty() && arg == shortName)) {
        matched = true;
        if (i + 1 == args.size()) {
            error = name + " needs a value";
            return false;
        }
        // The next word is taken whatever it looks like, even if it begins with a dash, and i
        // moves onto it so that the caller's loop does not read it again as an argument.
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
    // This is the attached short form: "-s3" gives the value "3". An option without a short form
    // passes an empty shortName, which has to be excluded here because every word begins with an
    // empty prefix.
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

// The member pointer lets one loop set whichever bool belongs to the flag, so a new flag needs
// only a row in the table and a field in Invocation.
struct Flag {
    const char *name;
    const char *shortName;
    bool Invocation::*field;
};

const Flag flags[] = {{"--keep-going", nullptr, &Invocation::keepGoing},
                      {"--verbose", "-v", &Invocation::verbose},
                      {"--json", nullptr, &Invocation::json},
                      {"--get-response", nullptr, &Invocation::getResponse},
                      {"--force", nullptr, &Invocation::force}};

// The word has to match in full: short flags cannot be run together, and a flag takes no "=value".
bool readFlag(const std::string &arg, Invocation &invocation) {
    for (const Flag &flag : flags) {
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

// Names are compared exactly, case included. When the option is repeated, the last one wins, as
// for the port, the slot and the timeout.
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

struct ChainingName {
    const char *name;
    iso7816::Chaining chaining;
};

const ChainingName chainingNames[] = {{"off", iso7816::Chaining::Off},
                                      {"chain", iso7816::Chaining::Chain},
                                      {"envelope", iso7816::Chaining::Envelope}};

bool readChaining(const std::string &value, Invocation &invocation, std::string &error) {
    for (const ChainingName &entry : chainingNames) {
        if (value == entry.name) {
            invocation.chaining = entry.chaining;
            return true;
        }
    }
    error = "--chaining must be off, chain or envelope, not '" + value + "'";
    return false;
}

bool readSlotOption(const std::string &value, Invocation &invocation, std::string &error) {
    long long slot = 0;
    // Hex is accepted too: --slot 0x10 is slot 16.
    if (!parseSignedOrHex(value, 0, 255, slot)) {
        error = "--slot must be a number from 0 to 255, not '" + value + "'";
        return false;
    }
    invocation.slot = static_cast<int>(slot);
    return true;
}

// The longest --timeout: a day.
const long long maxTimeoutMs = 86400LL * 1000;

// Seconds, whole or with a decimal fraction (2, 0.5), taken to the
// millisecond above.
bool readTimeout(const std::string &value, Invocation &invocation, std::string &error) {
    // The sum is kept in whole milliseconds, without floating point. For "12" it goes 1000, then
    // 10 * 1000 + 2000 = 12000; for "0.5" the digit after the point counts 100 each, giving 500.
    long long ms = 0;
    long long scale = 1000;
    bool digits = false;
    bool point = false;
    bool finer = false; // a digit below the millisecond that is not 0
    bool ok = !value.empty();
    for (char c : value) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        digits = true;
        const long long digit = c - '0';
        if (!point) {
            ms = ms * 10 + digit * 1000;
        } else {
            // Integer division takes scale through 100, 10 and 1 to 0, where it stays. Digits from
            // the fourth decimal on therefore add nothing to ms and can only set finer: "1.0005"
            // gives 1000 here and 1001 after the rounding.
            scale /= 10;
            ms += digit * scale;
            finer = finer || (scale == 0 && digit != 0);
        }
        // Stopping as soon as the limit is passed keeps a long row of digits from overflowing ms.
        // The characters left unread do not matter, since the value is refused below anyway.
        if (ms > maxTimeoutMs)
            break;
    }
    if (finer)
        ++ms; // the millisecond above
    // The limit is tested after rounding up, so "86400.0001" is refused. The digits test catches a
    // lone "."; "5." and ".5" both pass. A zero is refused because a timeoutMs of 0 stands for no
    // timeout.
    if (!ok || !digits || ms <= 0 || ms > maxTimeoutMs) {
        error = "--timeout must be a number of seconds above 0, at most 86400 (such as 5 or "
                "0.5), not '" +
                value + "'";
        return false;
    }
    invocation.timeoutMs = static_cast<int>(ms);
    return true;
}

const char *const traceKinds[] = {"power-up", "power-down", "apdu"};

// The trace command's filters: --kind K, --sw SW (X for any digit), --failed.
bool readTraceFilter(const std::vector<std::string> &args, size_t &i, Invocation &invocation,
                     bool &matched, std::string &error) {
    // Follows the convention of optionValue: false is an error, and matched tells whether the word
    // was a filter at all. The second optionValue call resets matched, so the --kind branch has to
    // return before it.
    TraceFilter &filter = invocation.traceFilter;
    if (args[i] == "--failed") {
        filter.failedOnly = true;
        matched = true;
        return true;
    }
    std::string value;
    if (!optionValue(args, i, "--kind", "", value, matched, error))
        return false;
    if (matched) {
        for (const char *kind : traceKinds)
            if (value == kind) {
                filter.kind = value;
                return true;
            }
        error = "--kind must be power-up, power-down or apdu, not '" + value + "'";
        return false;
    }
    if (!optionValue(args, i, "--sw", "", value, matched, error))
        return false;
    if (matched && !parseExpectedStatus(value, filter.status, error)) {
        error = "--sw: " + error;
        return false;
    }
    return true;
}

// Takes the options out of args and leaves the rest, in order, in positional.
bool readOptions(const std::vector<std::string> &args, Invocation &invocation,
                 std::vector<std::string> &positional, bool &portGiven, bool &traceFiltered,
                 std::string &error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Each reader below looks at the same word until one claims it. A reader that does not
        // match leaves i alone, and one that takes a separate value moves i onto it, so every
        // claimed word must end in continue.
        if (readFlag(arg, invocation))
            continue;
        bool matched = false;
        std::string value;
        if (!optionValue(args, i, "--port", "-p", value, matched, error))
            return false;
        if (matched) {
            invocation.port = value;
            // Noted apart from the value, so that an empty --port can be reported differently from
            // a missing one.
            portGiven = true;
            continue;
        }
        if (!optionValue(args, i, "--slot", "-s", value, matched, error))
            return false;
        if (matched) {
            if (!readSlotOption(value, invocation, error))
                return false;
            continue;
        }
        if (!optionValue(args, i, "--timeout", "", value, matched, error))
            return false;
        if (matched) {
            if (!readTimeout(value, invocation, error))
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
        if (!optionValue(args, i, "--chaining", "", value, matched, error))
            return false;
        if (matched) {
            if (!readChaining(value, invocation, error))
                return false;
            continue;
        }
        if (!readTraceFilter(args, i, invocation, matched, error))
            return false;
        if (matched) {
            traceFiltered = true;
            continue;
        }
        // A lone "-" is an argument: the script on standard input.
        if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        positional.push_back(arg);
    }
    return true;
}

const char *const stepWords[] = {"power-up", "power-down", "reset", "apdu"};

bool isStepWord(const std::string &word) {
    for (const char *step : stepWords)
        if (word == step)
            return true;
    return false;
}

// Several steps on the command line ("power-up apdu 00A4000002 3F00 apdu
// 00B0000000 power-down"), or a reset, which only a run of steps can hold: the
// lines of a script, one a step, an APDU's hex running up to the next step's
// word. Every step is checked before anything is sent. False, with steps left
// empty, when the words are one command of another kind.
bool readSteps(const std::vector<std::string> &positional, Invocation &invocation,
               std::string &error) {
    // The count decides between one command and a run. "apdu 00A4000002 3F00" has one step word
    // and stays an ordinary command, while "power-up power-down" has two and becomes a script. The
    // first word must itself be a step, so "script apdu" is left alone. The caller guarantees at
    // least one word.
    size_t steps = 0;
    for (const std::string &word : positional)
        steps += isStepWord(word) ? 1 : 0;
    if (!isStepWord(positional[0]) || (steps < 2 && positional[0] != "reset"))
        return true;
    std::string text;
    for (size_t i = 0; i < positional.size(); ++i) {
        const std::string &word = positional[i];
        // The hex after an apdu is consumed by the inner loop below, so a word that arrives here
        // follows a step that takes no argument, as in "power-up 3F00 power-down".
        if (!isStepWord(word)) {
            error = "step " + word + " is no step: power-up, power-down, reset or apdu HEX";
            return false;
        }
        // In the script text an APDU is a line of bare hex, without the word apdu. "power-up apdu
        // 00A4000002 3F00 power-down" becomes the three lines "power-up", "00A4000002 3F00 " and
        // "power-down".
        text += word == "apdu" ? "" : word;
        while (word == "apdu" && i + 1 < positional.size() && !isStepWord(positional[i + 1]))
            text += positional[++i] + " ";
        text += "\n";
    }
    std::istringstream lines(text);
    // This pass only checks: the entries read are thrown away and the text is kept to be read
    // again when the script runs. The chaining mode decides which APDUs the reader accepts, as for
    // a single apdu.
    ScriptReader reader(lines, invocation.chaining != iso7816::Chaining::Off);
    ScriptEntry entry;
    for (std::string bad;;) {
        const ScriptReader::Read read = reader.next(entry, bad);
        if (read == ScriptReader::Read::End)
            break;
        if (read == ScriptReader::Read::Bad) {
            error = "step " + bad.substr(5); // "line N: ..." as "step N: ..."
            return false;
        }
    }
    // A run of steps counts as a script from here on, so --keep-going is accepted with it. Both
    // fields are set only once every step has passed.
    invocation.command = Command::Script;
    invocation.steps = text;
    return true;
}

// The command and its arguments, or several steps.
bool readPositional(const std::vector<std::string> &positional, Invocation &invocation,
                    std::string &error) {
    const std::string &name = positional[0];
    // Steps go first: "reset" is unknown to commandNamed, and several steps would look like one
    // command with wrong arguments. Non-empty steps afterwards mean that the line is fully dealt
    // with.
    if (!readSteps(positional, invocation, error))
        return false;
    if (!invocation.steps.empty())
        return true;
    invocation.command = commandNamed(name);
    if (invocation.command == Command::None) {
        error = "unknown command '" + name + "'; try --help";
        return false;
    }
    const std::vector<std::string> arguments(positional.begin() + 1, positional.end());
    return readCommandArguments(name, arguments, invocation, error);
}

} // namespace

const char noCommandText[] = "no command given; try --help";

bool parseCommandLine(const std::vector<std::string> &args, Invocation &invocation,
                      std::string &error) {
    // Starts from the defaults, so nothing from an earlier parse into the same object is left
    // over.
    invocation = Invocation();
    // Asking for help or the version is never an error, whatever else the
    // line holds.
    for (const std::string &arg : args) {
        // Every word is looked at, option values too, so "--port --help" asks for help. This loop
        // finishes before the one for --version starts, so help wins when both are given.
        if (isHelp(arg)) {
            invocation.command = Command::Help;
            return true;
        }
    }
    for (const std::string &arg : args) {
        if (arg == "--version") {
            invocation.command = Command::Version;
            return true;
        }
    }
    std::vector<std::string> positional;
    bool portGiven = false;
    bool traceFiltered = false;
    // Options have to come first: reading the command needs the port for unlock and the chaining
    // mode for APDUs and steps.
    if (!readOptions(args, invocation, positional, portGiven, traceFiltered, error))
        return false;
    if (positional.empty() && invocation.port.empty()) {
        error = noCommandText;
        return false;
    }
    // Only a port was given. shellImplied tells this shell from one the user named.
    if (positional.empty()) {
        // At a terminal, the shell.
        invocation.command = Command::Shell;
        invocation.shellImplied = true;
    } else if (!readPositional(positional, invocation, error)) {
        return false;
    }
    // This and the next check wait until the command is known, because an option may stand before
    // or after it.
    if (invocation.keepGoing && invocation.command != Command::Script) {
        error = "--keep-going applies to script only";
        return false;
    }
    if (traceFiltered && invocation.command != Command::Trace) {
        error = "--kind, --sw and --failed apply to trace only";
        return false;
    }
    // Only the error texts, the list of ports and decoded answers to reset can
    // be had without a reader.
    const bool needsPort =
        invocation.command != Command::Error && invocation.command != Command::Ports &&
        invocation.command != Command::Atr && invocation.command != Command::Trace;
    // Checked last because unlock may have taken its port from its own argument. Help and version
    // returned long before, so they need none either.
    if (needsPort && invocation.port.empty()) {
        error = portGiven ? "--port needs a device path" : "--port PATH is required; try --help";
        return false;
    }
    return true;
}
