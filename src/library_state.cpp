#include "library_state.h"

thread_local ExchangeState exchangeState;

LibraryState libraryState;
