// SPDX-License-Identifier: Apache-2.0
// The trace is a text file at the root of drive C: every newline is stored as CR LF.
#include "trace.h"

#include <cstdio>

void traceAppend(const char *entry, size_t length) {
    FILE *file = std::fopen("c:\\VUROVOD.log", "a+");
    if (file == nullptr)
        return;
    std::fwrite(entry, 1, length, file);
    std::fclose(file);
}
