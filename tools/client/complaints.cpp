// SPDX-License-Identifier: Apache-2.0
#include "complaints.h"

#include <cstdio>
#include <cstdlib>

#include "json.h"
#include "terminal_text.h"

namespace {

bool complaintsInJson = false;

// The number after the first "mark" in message, -1 where there is none.
long numberAfter(const std::string &message, const std::string &mark) {
    const size_t at = message.find(mark);
    if (at == std::string::npos)
        return -1;
    const char *digits = message.c_str() + at + mark.size();
    char *end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    return end != digits ? number : -1;
}

} // namespace

void complainInJsonToo(bool json) {
    complaintsInJson = json;
}

void complain(const std::string &message) {
    if (complaintsInJson) {
        JsonObject json;
        json.text("problem", message);
        // A script's complaints begin "NAME: line N: ..."; what was typed wrong
        // is named "at column C".
        const long line = numberAfter(message, ": line ");
        const long column = numberAfter(message, " at column ");
        if (line >= 0)
            json.number("line", line);
        if (column >= 0)
            json.number("column", column);
        std::printf("%s\n", json.line().c_str());
    }
    std::fflush(stdout);
    std::fprintf(stderr, "vurovod: %s\n", escapedText(message).c_str());
}
