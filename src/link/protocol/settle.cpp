// SPDX-License-Identifier: Apache-2.0
#include "settle.h"

#include "../../library_state.h"
#include "link/serial/line.h"
#include "vurovod.h"

namespace {

const int quietTenths = VUROVOD_QUIET_MS / 100;
static_assert(quietTenths * 100 == VUROVOD_QUIET_MS, "the quiet time is whole tenths");

enum class Heard { Byte, Silence, Broken };

// One read of one byte, waiting up to the quiet time for it.
Heard listen() {
    setReadTimeout(quietTenths);
    unsigned char byte = 0;
    DWORD count = 0;
    if (ReadFile(exchangeState.port, &byte, 1, &count, nullptr) != TRUE)
        return Heard::Broken;
    return count > 0 ? Heard::Byte : Heard::Silence;
}

// Silence settles the line; a byte means the line still sends.
int resultOf(Heard heard) {
    switch (heard) {
    case Heard::Silence:
        return 0;
    case Heard::Broken:
        return ERR_RECEIVE_TIMEOUT;
    case Heard::Byte:
        break;
    }
    return ERR_FORMAT;
}

// FNV-1a: port names are short, and two names that meet cost no more than
// one wait for silence too many.
uint64_t nameKey(const char *port) {
    uint64_t key = 0xCBF29CE484222325u;
    for (const char *c = port; *c != '\0'; ++c)
        key = (key ^ static_cast<unsigned char>(*c)) * 0x100000001B3u;
    return key != 0 ? key : 1;
}

uint64_t *placeOf(uint64_t key) {
    for (uint64_t &place : libraryState.unsettledPorts) {
        if (place == key)
            return &place;
    }
    return nullptr;
}

} // namespace

int settleLine() {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const Heard heard = listen();
        if (heard != Heard::Byte || GetTickCount64() - start >= VUROVOD_SETTLE_MS)
            return resultOf(heard);
    }
}

int confirmQuiet() {
    return resultOf(listen());
}

bool portUnsettled(const char *port) {
    const uint64_t key = nameKey(port);
    lockLibraryState();
    const bool found = placeOf(key) != nullptr;
    unlockLibraryState();
    return found;
}

void markPortUnsettled(const char *port, bool unsettled) {
    const uint64_t key = nameKey(port);
    lockLibraryState();
    uint64_t *place = placeOf(key);
    if (place == nullptr && unsettled) {
        place = placeOf(0);
        if (place == nullptr) {
            place = &libraryState.unsettledPorts[libraryState.nextUnsettled];
            libraryState.nextUnsettled = (libraryState.nextUnsettled + 1) % unsettledPortSlots;
        }
    }
    if (place != nullptr)
        *place = unsettled ? key : 0;
    unlockLibraryState();
}
