// SPDX-License-Identifier: Apache-2.0
// Where the library appends its trace on POSIX systems, by the library's own
// rule: HOME when it is an absolute path, else the account's home folder.
#include "trace_path.h"

#include "link/trace/trace_file.h"

std::string traceFilePath() {
    char record[4096];
    const char *folder = traceFolder(record, sizeof record);
    return folder != nullptr ? std::string(folder) + "/" + traceFileName : std::string();
}
