// SPDX-License-Identifier: Apache-2.0
// The words of the client's shell, and a typed line read into what it asks
// for, checked in full before anything reaches the reader.
#ifndef VUROVOD_TOOLS_CLIENT_SHELL_WORDS_H
#define VUROVOD_TOOLS_CLIENT_SHELL_WORDS_H

#include <string>
#include <vector>

#include "apdu_text.h"
#include "command_line.h"

enum class ShellWord {
    Blank, // nothing but blanks or a comment
    Steps, // power-up, power-down, reset, apdu HEX or an APDU alone, in turn
    Error, // explain a result code or status word
    Slot,  // talk to another slot from now on
    Help,
    Quit
};

// One word of the shell, as help lists it.
struct ShellWordRow {
    const char *word; // "" for an APDU in hex alone
    const char *arguments;
    ShellWord kind;
    const char *meaning;
};

extern const ShellWordRow shellWords[];
extern const size_t shellWordCount;

// What a line asks for: the steps to run, with their line numbers still to
// be set, or the code to explain, or the slot to talk to.
struct ShellLine {
    ShellWord kind = ShellWord::Blank;
    std::vector<ScriptEntry> steps;
    Invocation words; // Error: the code or status word
    int slot = 0;     // Slot
};

// Reads one typed line. The steps take the words the command line takes for
// them (several may follow each other), and an APDU alone reads as a
// script's line does, "= SW" and all. False, with a one-line reason, for a
// line that asks for nothing it can do; then nothing is to be sent.
bool parseShellLine(const std::string &text, const Invocation &session, ShellLine &line,
                    std::string &error);

// What help shows: a line for each word.
std::string shellHelpText();

#endif
