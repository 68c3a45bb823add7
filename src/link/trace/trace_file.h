// SPDX-License-Identifier: Apache-2.0
// Where the trace goes: for the library, and for the hosts that tell their
// users where to find it (the client).
#ifndef VUROVOD_LINK_TRACE_FILE_H
#define VUROVOD_LINK_TRACE_FILE_H

#include <cstddef>

// On Windows the trace is this file; elsewhere it is traceFileName in the
// folder traceFolder() names.
const char win32TracePath[] = "c:\\VUROVOD.log";
const char traceFileName[] = "VUROVOD.log";

#ifndef _WIN32
// The folder the trace goes into: HOME when it is an absolute path and the
// program is no setuid or setgid one (whose environment is its caller's, not
// its own); otherwise the home of the account whose rights it runs with, read
// from the password database into record. nullptr when there is none.
const char *traceFolder(char *record, size_t size);
#endif

#endif
