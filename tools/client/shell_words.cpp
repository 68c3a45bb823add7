// SPDX-License-Identifier: Apache-2.0
#include "shell_words.h"

#include <cstdio>
#include <sstream>

#include "arguments.h"

const ShellWordRow shellWords[] = {
    {"power-up", "", ShellWord::Steps, "power up the card and show its answer"},
    {"power-down", "", ShellWord::Steps, "power the card down"},
    {"reset", "", ShellWord::Steps, "power the card down, then up"},
    {"apdu", "HEX", ShellWord::Steps, "send one command APDU, CLA INS P1 P2 [Lc data] [Le]"},
    {"", "HEX [= SW]", ShellWord::Steps,
     "the same without the word, optionally with the status word it must give"},
    {"error", "CODE|SW", ShellWord::Error, "explain a result code or a status word"},
    {"slot", "N", ShellWord::Slot, "talk to the card in slot N, 0 to 255, from now on"},
    {"help", "", ShellWord::Help, "list these words"},
    {"quit", "", ShellWord::Quit, "leave the shell"},
    {"exit", "", ShellWord::Quit, "the same as quit"},
};

const size_t shellWordCount = sizeof shellWords / sizeof shellWords[0];

#ifdef _WIN32
// No fork: a call cannot be stopped while the client goes on.
const char ctrlCNote[] = "Ctrl-C ends the client; Ctrl-Z and Enter leave";
#else
const char ctrlCNote[] = "Ctrl-C stops an exchange under way or clears the line; Ctrl-D leaves";
#endif

namespace {

std::vector<std::string> wordsOf(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

const ShellWordRow *rowNamed(const std::string &word) {
    for (size_t i = 0; i < shellWordCount; ++i)
        if (*shellWords[i].word != '\0' && word == shellWords[i].word)
            return &shellWords[i];
    return nullptr;
}

// A word of letters (and dashes) that are not all hex digits was meant as a
// word, not as an APDU: "bogus", "reste".
bool meantAsWord(const std::string &word) {
    bool notHex = false;
    for (char c : word) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && c != '-')
            return false;
        notHex = notHex || arguments::anyCaseHexValue(c) < 0;
    }
    return notHex;
}

// The lines of a script: the steps, or the first bad one's reason.
bool readScriptText(const std::string &text, bool longCommands, std::vector<ScriptEntry> &steps,
                    std::string &error) {
    std::istringstream in(text);
    ScriptReader reader(in, longCommands);
    ScriptEntry entry;
    for (;;) {
        const ScriptReader::Read read = reader.next(entry, error);
        if (read == ScriptReader::Read::End)
            return true;
        if (read == ScriptReader::Read::Bad) {
            // "line N: reason": the line number means nothing here.
            const size_t colon = error.find(": ");
            if (error.compare(0, 5, "line ") == 0 && colon != std::string::npos)
                error.erase(0, colon + 2);
            return false;
        }
        steps.push_back(entry);
    }
}

// The words as the command line reads them, on the shell's port.
bool readAsCommandLine(const std::vector<std::string> &words, const Invocation &session,
                       Invocation &parsed, std::string &error) {
    for (const std::string &word : words)
        if (word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9')) {
            error = "'" + word + "': options are given when the shell starts";
            return false;
        }
    std::vector<std::string> args = {"--port", session.port};
    if (session.chaining != iso7816::Chaining::Off)
        args.insert(args.end(), {"--chaining", "chain"}); // APDUs may be long
    args.insert(args.end(), words.begin(), words.end());
    return parseCommandLine(args, parsed, error);
}

bool readSteps(const std::vector<std::string> &words, const Invocation &session, ShellLine &line,
               std::string &error) {
    Invocation parsed;
    if (!readAsCommandLine(words, session, parsed, error))
        return false;
    const bool longCommands = session.chaining != iso7816::Chaining::Off;
    ScriptEntry entry{0, Step::PowerUp, Apdu(), ExpectedStatus()};
    switch (parsed.command) {
    case Command::PowerUp:
        break;
    case Command::PowerDown:
        entry.step = Step::PowerDown;
        break;
    case Command::Apdu:
        entry.step = Step::Apdu;
        entry.apdu = parsed.apdu;
        break;
    default: // reset, or several steps: the lines of a script
        return readScriptText(parsed.steps, longCommands, line.steps, error);
    }
    line.steps.push_back(entry);
    return true;
}

bool readWord(const ShellWordRow &row, const std::vector<std::string> &words,
              const Invocation &session, ShellLine &line, std::string &error) {
    line.kind = row.kind;
    switch (row.kind) {
    case ShellWord::Steps:
        return readSteps(words, session, line, error);
    case ShellWord::Error:
        if (!readAsCommandLine(words, session, line.words, error))
            return false;
        line.words.language = session.language;
        line.words.json = session.json;
        return true;
    case ShellWord::Slot: {
        long long slot = 0;
        if (words.size() != 2 ||
            !arguments::parseNumber(words[1], arguments::NumberForm::SignedOrHex, 0, 255, slot)) {
            error = "slot needs one number from 0 to 255";
            return false;
        }
        line.slot = static_cast<int>(slot);
        return true;
    }
    default:
        if (words.size() > 1) {
            error = words[0] + " takes no argument, got '" + words[1] + "'";
            return false;
        }
        return true;
    }
}

} // namespace

bool parseShellLine(const std::string &text, const Invocation &session, ShellLine &line,
                    std::string &error) {
    line = ShellLine();
    const std::vector<std::string> words = wordsOf(text.substr(0, text.find('#')));
    if (words.empty())
        return true;
    const ShellWordRow *row = rowNamed(words[0]);
    if (row != nullptr)
        return readWord(*row, words, session, line, error);
    // An APDU begins with a hex digit; anything else was meant as a word.
    if (arguments::anyCaseHexValue(words[0][0]) < 0 || meantAsWord(words[0])) {
        error = "unknown word '" + words[0] + "'; help lists the words";
        return false;
    }
    line.kind = ShellWord::Steps;
    return readScriptText(text, session.chaining != iso7816::Chaining::Off, line.steps, error);
}

std::string shellHelpText() {
    std::string text;
    for (size_t i = 0; i < shellWordCount; ++i) {
        const ShellWordRow &row = shellWords[i];
        const std::string words = std::string(row.word) +
                                  (*row.word != '\0' && *row.arguments != '\0' ? " " : "") +
                                  row.arguments;
        char entry[160];
        std::snprintf(entry, sizeof entry, "  %-18s %s\n", words.c_str(), row.meaning);
        text += entry;
    }
    text += "Several steps may follow each other on one line, as on the command line:\n"
            "  power-up apdu 00A4000002 3F00 power-down\n"
            "{CTRL_C}.\n";
    const std::string mark = "{CTRL_C}";
    return text.replace(text.find(mark), mark.size(), ctrlCNote);
}
