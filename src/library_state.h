// SPDX-License-Identifier: Apache-2.0
// The library's state. What one exchange uses of the line belongs to the
// thread that runs it, so calls on different ports can run at once; the status
// message is one per process and is only touched under its lock.
#ifndef VUROVOD_LIBRARY_STATE_H
#define VUROVOD_LIBRARY_STATE_H

#include <cstdint>

#include "link/serial/comm.h"

struct ExchangeState {
    HANDLE port;                     // valid from openPort to the close of the same exchange
    DCB settings;                    // serial settings record
    COMMTIMEOUTS timeouts;           // time-out record
    unsigned char lastStatusWord[2]; // SW1 SW2 of the last valid reply, judged by the same exchange
    bool pinCommand;                 // the command sent carries a PIN: the trace stars its data
    bool confirmQuiet;               // a reply counts only if the line stays silent after it
};

// Ports whose last exchange failed that the process keeps in mind at once; a
// mark beyond that takes the place of an old one.
const unsigned unsettledPortSlots = 256;

struct LibraryState {
    char statusMessage[128]; // "[SW1SW2]text" of the last non-success status word
    // The names (hashed; 0 is a free place) of the ports whose last exchange
    // failed: the next exchange on one first waits for the line to fall silent.
    uint64_t unsettledPorts[unsettledPortSlots];
    unsigned nextUnsettled; // the place an unsettled port takes when none is free
};

// Zero in every thread when it first calls the library. The state is small and
// read several times for each reply byte, so it lives in the static TLS block
// rather than being looked up through the dynamic loader at every access.
#if defined(__GNUC__) && !defined(_WIN32)
#define VUROVOD_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define VUROVOD_FAST_TLS
#endif
extern thread_local ExchangeState exchangeState VUROVOD_FAST_TLS;

// Zero at load, kept while the library stays loaded.
extern LibraryState libraryState;

// Guard every read and write of libraryState.
void lockLibraryState();
void unlockLibraryState();

// A call runs to its end once it has begun: a host thread cancelled inside it
// is cancelled when it returns, so no descriptor, lock or exclusivity is left
// behind. Returns what releaseCancellation() puts back.
int holdCancellation();
void releaseCancellation(int before);

#endif
