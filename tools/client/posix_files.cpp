// SPDX-License-Identifier: Apache-2.0
#include "posix_files.h"

#include <cstring>
#include <fstream>

// Reads one-line system files and matches name prefixes, reporting failure as an empty string or
// false.
std::string firstLineOf(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

bool hasPrefix(const std::string &name, const char *prefix) {
    // compare stops at the end of name, so a name shorter than prefix does not match.
    return name.compare(0, std::strlen(prefix), prefix) == 0;
}
