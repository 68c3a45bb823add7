// SPDX-License-Identifier: Apache-2.0
// The client's shell: a prompt naming the port and slot, and each typed line
// answered as it comes, until quit or Ctrl-D.
#ifndef VUROVOD_TOOLS_CLIENT_SHELL_H
#define VUROVOD_TOOLS_CLIENT_SHELL_H

#include "command_line.h"

// vurovod shell, or -p PORT alone at a terminal: the exit status, 0 once the
// user leaves, whatever the exchanges gave; 3 when the port cannot be used
// at the start.
int runShell(const Invocation &invocation);

#endif
