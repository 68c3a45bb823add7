// SPDX-License-Identifier: Apache-2.0
// `vurovod trace [FILE]`: the library's trace read back as exchanges, each
// command with its reply and the reply's meaning, optionally only some.
#ifndef VUROVOD_TOOLS_CLIENT_TRACE_REPORT_H
#define VUROVOD_TOOLS_CLIENT_TRACE_REPORT_H

#include <string>

#include "trace_filter.h"
#include "trace_reader.h"

// One exchange for people, a few lines each ending in a newline; or as one
// JSON object on one line.
std::string describeExchange(const TracedExchange &exchange);
std::string exchangeJson(const TracedExchange &exchange);

// A line that belongs to no entry, for people or as JSON.
std::string describeSkipped(const SkippedLine &skipped);
std::string skippedJson(const SkippedLine &skipped);

// Shows the trace at path (the library's own where empty); exit status 1
// when it cannot be read.
int showTrace(const std::string &path, const TraceFilter &filter, bool json);

#endif
