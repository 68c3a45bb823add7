// SPDX-License-Identifier: Apache-2.0
// Where the library appends its trace on POSIX systems: HOME, or the user's
// home folder from the password database.
#include "trace_path.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

std::string traceFilePath() {
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/VUROVOD.log";
    char record[4096];
    passwd entry;
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, record, sizeof record, &found) != 0 || found == nullptr)
        return std::string();
    return std::string(found->pw_dir) + "/VUROVOD.log";
}
