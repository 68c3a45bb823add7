// SPDX-License-Identifier: Apache-2.0
// Bytes as the client shows them: hex, a hex dump, their ASCII text.
#ifndef VUROVOD_TOOLS_CLIENT_HEX_TEXT_H
#define VUROVOD_TOOLS_CLIENT_HEX_TEXT_H

#include <cstddef>
#include <string>

// "3B 02 14": upper-case hex, one space between bytes.
std::string formatHex(const unsigned char *bytes, size_t n);

// "3B0214": upper-case hex, no spaces.
std::string packedHex(const unsigned char *bytes, size_t n);

// Sixteen bytes a line: the offset, the bytes in hex and, between bars, the
// printable ones as ASCII (others as '.').
std::string formatHexDump(const unsigned char *bytes, size_t n);

// The bytes as text where they are printable ASCII, '.' elsewhere.
std::string asciiText(const unsigned char *bytes, size_t n);

#endif
