// SPDX-License-Identifier: Apache-2.0
#include <pthread.h>

#include "library_state.h"

namespace {

pthread_mutex_t libraryStateLock = PTHREAD_MUTEX_INITIALIZER;

// A host may fork while another thread writes the status message: the lock is
// held across fork(), so the child gets the message whole and the lock free.
void lockBeforeFork() {
    pthread_mutex_lock(&libraryStateLock);
}

void unlockAfterFork() {
    pthread_mutex_unlock(&libraryStateLock);
}

// Registered when the library is loaded; glibc forgets them when it is unloaded.
const int forkHandlers = pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork);

} // namespace

void lockLibraryState() {
    pthread_mutex_lock(&libraryStateLock);
}

void unlockLibraryState() {
    pthread_mutex_unlock(&libraryStateLock);
}

int holdCancellation() {
    int before = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before);
    return before;
}

void releaseCancellation(int before) {
    int held = PTHREAD_CANCEL_DISABLE;
    pthread_setcancelstate(before, &held);
}
