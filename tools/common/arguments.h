// SPDX-License-Identifier: Apache-2.0
// Reading command-line arguments the same way in every program of the tree.
#ifndef VUROVOD_TOOLS_COMMON_ARGUMENTS_H
#define VUROVOD_TOOLS_COMMON_ARGUMENTS_H

#include <string>

namespace arguments {

// The value of one hex digit in either case, or -1.
int anyCaseHexValue(char c);

// Which numbers a text may spell.
enum class NumberForm {
    Decimal,     // digits only
    SignedOrHex, // an optional sign, then digits or 0x and hex digits
};

// Reads a whole number of the given form; false when the text is anything
// else or the number lies outside min..max.
bool parseNumber(const std::string &text, NumberForm form, long long min, long long max,
                 long long &value);

// Splits "--name=value" into its name and value; false (and nothing set) for
// any other argument.
bool splitLongOption(const std::string &arg, std::string &name, std::string &value);

} // namespace arguments

#endif
