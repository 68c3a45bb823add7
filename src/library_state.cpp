// SPDX-License-Identifier: Apache-2.0
#include "library_state.h"

// Defines the per-thread exchange state and the process-wide status message.
thread_local ExchangeState exchangeState VUROVOD_FAST_TLS;

LibraryState libraryState;
