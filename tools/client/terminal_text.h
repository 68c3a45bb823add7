// SPDX-License-Identifier: Apache-2.0
// Text from outside as it may reach the user's terminal.
#ifndef VUROVOD_TOOLS_CLIENT_TERMINAL_TEXT_H
#define VUROVOD_TOOLS_CLIENT_TERMINAL_TEXT_H

#include <string>
#include <vector>

// Printable ASCII, 0x20 to 0x7E.
bool printableAscii(unsigned char c);

// Text from outside (a script line, a process's name, bytes from the reader)
// as it may reach a terminal: control characters, C1 controls and bytes that
// are not UTF-8 become \xHH, so that none can move the cursor, retitle the
// window or reset the terminal.
std::string escapedText(const std::string &text);

// "a, b, c".
std::string commaList(const std::vector<std::string> &items);

#endif
