// SPDX-License-Identifier: Apache-2.0
// Where the library appends its trace on Windows.
#include "trace_path.h"

std::string traceFilePath() {
    return "c:\\VUROVOD.log";
}
