// SPDX-License-Identifier: Apache-2.0
// Where the library appends its trace. One file per platform.
#ifndef VUROVOD_TOOLS_CLIENT_TRACE_PATH_H
#define VUROVOD_TOOLS_CLIENT_TRACE_PATH_H

#include <string>

// The file the library appends its trace to, as the library finds it.
std::string traceFilePath();

#endif
