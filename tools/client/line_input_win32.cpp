// SPDX-License-Identifier: Apache-2.0
// The shell's input on Windows: the console's own line editing, no history
// file. Ctrl-C ends the client there.
#include "line_input.h"

#include <cstdio>
#include <iostream>

void startLineInput(const std::vector<std::string> &) {}

LineRead readLine(const std::string &prompt, std::string &line) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    if (!std::getline(std::cin, line))
        return LineRead::End;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return LineRead::Line;
}

void recallLine(const std::string &) {}

void endLineInput() {}

std::string historyPath() {
    return "";
}

std::vector<std::string> loadHistory(const std::string &) {
    return {};
}

void appendHistory(const std::string &, const std::string &) {}
