// SPDX-License-Identifier: Apache-2.0
#include "trace_file.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

const char *traceFolder(char *record, size_t size) {
    const char *home = secure_getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    passwd entry;
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, record, size, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return nullptr;
}
