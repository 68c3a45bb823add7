#include "library_state.h"

thread_local ExchangeState exchangeState VUROVOD_FAST_TLS;

LibraryState libraryState;
