// SPDX-License-Identifier: Apache-2.0
// The serial ports there are, and the names the library is given for them.
// One file per platform.
#ifndef VUROVOD_TOOLS_CLIENT_PORT_NAMES_H
#define VUROVOD_TOOLS_CLIENT_PORT_NAMES_H

#include <string>
#include <vector>

// The name the library is given for what the user typed. On Windows the
// ports from COM10 on are reached only as \\.\COM10.
std::string libraryPortName(const std::string &port);

// The serial ports present, one line each ("/dev/ttyUSB0", or a by-id link
// with its target), as escapedText shows the names. root stands in for "/"
// (tests); on Windows it is unused.
std::vector<std::string> listPorts(const std::string &root);

#endif
