// SPDX-License-Identifier: Apache-2.0
// The library's texts are GB2312; the client prints UTF-8.
#ifndef VUROVOD_TOOLS_CLIENT_TEXT_H
#define VUROVOD_TOOLS_CLIENT_TEXT_H

#include <string>

// Sets up standard output for UTF-8 text where the platform needs it.
void prepareOutput();

// Converts a NUL-terminated GB2312 text to UTF-8. Bytes that are not GB2312
// are replaced, not dropped.
std::string utf8FromGb2312(const char *text);

#endif
