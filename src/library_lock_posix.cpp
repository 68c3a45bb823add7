// SPDX-License-Identifier: Apache-2.0
#include <pthread.h>

#include "library_state.h"

namespace {

pthread_mutex_t libraryStateLock = PTHREAD_MUTEX_INITIALIZER;

} // namespace

void lockLibraryState() {
    pthread_mutex_lock(&libraryStateLock);
}

void unlockLibraryState() {
    pthread_mutex_unlock(&libraryStateLock);
}
