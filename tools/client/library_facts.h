// SPDX-License-Identifier: Apache-2.0
// The library's fixed numbers and places as the client tells its user of
// them, each from its one source.
#ifndef VUROVOD_TOOLS_CLIENT_LIBRARY_FACTS_H
#define VUROVOD_TOOLS_CLIENT_LIBRARY_FACTS_H

#include <string>

#include "link/trace/trace_file.h"
#include "vurovod.h"

// How long a reader that stays silent holds a call for each reply byte, in
// seconds.
const int byteWaitSeconds = VUROVOD_REPLY_ATTEMPTS * VUROVOD_ATTEMPT_MS / 1000;

// Where the library appends its trace, as a rule (traceFilePath() gives the
// path for this run).
inline std::string traceRule() {
#ifdef _WIN32
    return win32TracePath;
#else
    return std::string(traceFileName) +
           " in $HOME (the account's home when HOME is not an absolute path)";
#endif
}

#endif
