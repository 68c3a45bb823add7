// SPDX-License-Identifier: Apache-2.0
// The trace is a text file at the root of drive C: every newline is stored as CR LF.
#include "trace.h"

#include <cstdio>

#include "trace_file.h"

void traceAppend(char *entry, size_t room, TraceFormat format, const void *what) {
    FILE *file = std::fopen(win32TracePath, "a+");
    if (file == nullptr)
        return;
    std::fwrite(entry, 1, format(entry, room, what), file);
    std::fclose(file);
}
