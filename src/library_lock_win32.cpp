// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "library_state.h"

namespace {

// Ready without initialisation: loading the library runs none of its code.
SRWLOCK libraryStateLock = SRWLOCK_INIT;

} // namespace

void lockLibraryState() {
    AcquireSRWLockExclusive(&libraryStateLock);
}

void unlockLibraryState() {
    ReleaseSRWLockExclusive(&libraryStateLock);
}

// Windows threads are not cancelled at points inside a call.
int holdCancellation() {
    return 0;
}

void releaseCancellation(int) {}
