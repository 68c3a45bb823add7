// SPDX-License-Identifier: Apache-2.0
// The terminal the client runs in: whether its input and output are one,
// Ctrl-C, and the notice while the reader keeps the client waiting. One file
// per platform.
#ifndef VUROVOD_TOOLS_CLIENT_CONSOLE_H
#define VUROVOD_TOOLS_CLIENT_CONSOLE_H

#include <string>

bool stdoutIsTerminal();
bool stdinIsTerminal();

// Ctrl-C ends the client with a short message rather than in silence.
void catchInterrupt();

// In the shell Ctrl-C stops no more than the exchange under way or drops the
// line typed: between them (while the line falls silent before a command,
// say) it does nothing, where the platform can stop an exchange.
void dropInterrupt();

// While the library waits for the reader: after delayMs without an answer a
// notice on stderr (when it is a terminal) says that the client is still
// waiting on shownPort (the port as escapedText shows it) and that Ctrl-C
// stops it.
void startWaitingNotice(const std::string &shownPort, int delayMs);
void stopWaitingNotice();

#endif
