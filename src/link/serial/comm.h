// SPDX-License-Identifier: Apache-2.0
// The serial calls the link code is written against. On Windows they are the
// real communications API; elsewhere our own layer provides the same names.
#ifndef VUROVOD_LINK_COMM_H
#define VUROVOD_LINK_COMM_H

#ifdef _WIN32
#include <windows.h>
// Network ports behind the same names.
#include "../network/comm_win32.h"
#else
#include "comm_posix.h"
#endif

#endif
