// SPDX-License-Identifier: Apache-2.0
// What the client needs of the system it runs on: whether a port can be
// used, which serial ports there are, where the trace lies, and the notice
// while the reader keeps the client waiting. One file per platform.
#ifndef VUROVOD_TOOLS_CLIENT_SYSTEM_H
#define VUROVOD_TOOLS_CLIENT_SYSTEM_H

#include <string>
#include <vector>

// The name the library is given for what the user typed. On Windows the
// ports from COM10 on are reached only as \\.\COM10.
std::string libraryPortName(const std::string &port);

// Opens the port the way the library will and closes it again, without
// changing its settings. Empty when the port looks usable; otherwise one line
// that names the cause: no such device, permission denied, held by another
// program, not a serial device.
std::string portProblem(const std::string &port);

// The other programs that have the port open, "pid 123 (cat)" each: one
// that reads it takes replies meant for the client. Empty where the system
// lets a port have one opener only.
std::vector<std::string> otherOpeners(const std::string &port);

// The serial ports present, one line each ("/dev/ttyUSB0", or a by-id link
// with its target), as escapedText shows the names. root stands in for "/"
// (tests); on Windows it is unused.
std::vector<std::string> listPorts(const std::string &root);

// Clears the exclusivity a program that ended left on port, when no other
// program has the port open. Returns the exit status and says what it did.
int unlockPort(const std::string &port, std::string &said);

// Where the library appends its trace.
std::string traceFilePath();

bool stdoutIsTerminal();
bool stdinIsTerminal();

// Ctrl-C ends the client with a short message rather than in silence.
void catchInterrupt();

// While the library waits for the reader: after delayMs without an answer a
// notice on stderr (when it is a terminal) says that the client is still
// waiting on shownPort (the port as escapedText shows it) and that Ctrl-C
// stops it.
void startWaitingNotice(const std::string &shownPort, int delayMs);
void stopWaitingNotice();

#endif
