// SPDX-License-Identifier: Apache-2.0
#include "arguments.h"

namespace arguments {

// Digit values serve both bases: parseNumber looks up decimal digits here too and refuses any
// value not below its base, so a letter fails in a decimal number.
int anyCaseHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool parseNumber(const std::string &text, NumberForm form, long long min, long long max,
                 long long &value) {
    size_t at = 0;
    bool negative = false;
    int base = 10;
    if (form == NumberForm::SignedOrHex) {
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
            negative = text[at] == '-';
            ++at;
        }
        // More than two characters must remain, so a bare "0x" stays decimal and fails at the x.
        if (text.size() - at > 2 && text[at] == '0' &&
            (text[at + 1] == 'x' || text[at + 1] == 'X')) {
            base = 16;
            at += 2;
        }
    }
    if (at == text.size())
        return false;
    const long long limit = 1LL << 40; // far beyond any range asked for, far from overflow
    long long magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = anyCaseHexValue(text[at]);
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit: magnitude is at most 2^40 before the next multiplication, so
        // even times 16 plus 15 cannot overflow.
        if (magnitude > limit)
            return false;
    }
    const long long number = negative ? -magnitude : magnitude;
    if (number < min || number > max)
        return false;
    value = number;
    return true;
}

bool splitLongOption(const std::string &arg, std::string &name, std::string &value) {
    // The first equals sign splits: "--a=b=c" gives the name "--a", dashes kept, and the value
    // "b=c".
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") != 0 || equals == std::string::npos)
        return false;
    name = arg.substr(0, equals);
    value = arg.substr(equals + 1);
    return true;
}

} // namespace arguments
