// SPDX-License-Identifier: Apache-2.0
#include "complaints.h"

#include <cstdio>

#include "terminal_text.h"

void complain(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "vurovod: %s\n", escapedText(message).c_str());
}
