// SPDX-License-Identifier: Apache-2.0
#include "bounded.h"

#include <cstdio>

// Words the message for a passed deadline; %g drops trailing zeros, so 2500 ms reads "2.5" and
// 3000 ms reads "3".
std::string timedOutText(const std::string &shownPort, int timeoutMs) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
    return "no answer from the reader on " + shownPort + " within " + seconds +
           " s (--timeout); the exchange was stopped, and the card may have carried the "
           "command out";
}
