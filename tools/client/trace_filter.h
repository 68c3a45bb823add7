// SPDX-License-Identifier: Apache-2.0
// Which exchanges of the trace `vurovod trace` shows.
#ifndef VUROVOD_TOOLS_CLIENT_TRACE_FILTER_H
#define VUROVOD_TOOLS_CLIENT_TRACE_FILTER_H

#include <string>

#include "apdu_text.h"

// Every exchange where nothing is asked for.
struct TraceFilter {
    std::string kind;      // "power-up", "power-down" or "apdu"; empty for all
    ExpectedStatus status; // the status word it gave, X for any digit
    bool failedOnly = false;
};

#endif
