// The library's one piece of state: zero at load, kept while it stays loaded.
#ifndef VUROVOD_LIBRARY_STATE_H
#define VUROVOD_LIBRARY_STATE_H

#include "link/comm.h"

struct LibraryState {
    HANDLE port;                     // valid from openPort to the close of the same exchange
    DCB settings;                    // serial settings record
    COMMTIMEOUTS timeouts;           // time-out record
    unsigned char lastStatusWord[2]; // SW1 SW2 of the last valid reply
    char statusMessage[128];         // "[SW1SW2]text" of the last non-success status word
};

extern LibraryState libraryState;

#endif
