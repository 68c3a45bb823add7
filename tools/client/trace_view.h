// SPDX-License-Identifier: Apache-2.0
// The frames of an exchange as the trace recorded them, for -v.
#ifndef VUROVOD_TOOLS_CLIENT_TRACE_VIEW_H
#define VUROVOD_TOOLS_CLIENT_TRACE_VIEW_H

#include <string>

// The frames of one exchange, decoded, from the trace entries the exchange
// appended (text as the file holds it, CR LF or LF). One line per frame and
// one per decoded frame, each ending in a newline. PIN data stay starred as
// the trace has them.
std::string describeTrace(const std::string &text);

#endif
