// SPDX-License-Identifier: Apache-2.0
// Where the library appends its trace on Windows.
#include "trace_path.h"

#include "link/trace/trace_file.h"

std::string traceFilePath() {
    return win32TracePath;
}
