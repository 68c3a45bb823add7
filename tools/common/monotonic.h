// SPDX-License-Identifier: Apache-2.0
// The one clock the tools time things by: it never jumps when the system's
// time is set.
#ifndef VUROVOD_TOOLS_COMMON_MONOTONIC_H
#define VUROVOD_TOOLS_COMMON_MONOTONIC_H

#include <chrono>
#include <cstdint>

namespace monotonic {

const int64_t nanosPerSecond = 1000000000;

// Nanoseconds from an arbitrary fixed start.
inline int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace monotonic

#endif
