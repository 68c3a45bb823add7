// SPDX-License-Identifier: Apache-2.0
// What the POSIX side of the client reads of the system's files and names.
#ifndef VUROVOD_TOOLS_CLIENT_POSIX_FILES_H
#define VUROVOD_TOOLS_CLIENT_POSIX_FILES_H

#include <string>

// The first line of a file (of /proc, /sys), without its newline; empty when
// it cannot be read.
std::string firstLineOf(const std::string &path);

bool hasPrefix(const std::string &name, const char *prefix);

#endif
