// SPDX-License-Identifier: Apache-2.0
// The floor of the bindings' overhead benchmark: the stub's exports called
// straight from C, every argument prepared once.
//   vurovod-bench-binding-direct CALLS RUNS
// prints a line "call<TAB>µs a call" (the median of the runs) for each call.
#include "vurovod.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// Times three exports in turn, each in several runs of many calls. A run reads the monotonic clock
// once before and once after its loop, so the cost of the clock is spread over all its calls. The
// averages of the runs are then sorted to find the middle one.
static double nowUs(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec * 1e6 + at.tv_nsec / 1e3;
}

// Yields -1, 0 or 1; returning the difference as an int would turn gaps below one microsecond into
// 0.
static int compare(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

enum { maxRuns = 101 };

int main(int argc, char **argv) {
    long calls = argc > 1 ? atol(argv[1]) : 200000;
    int runs = argc > 2 ? atoi(argv[2]) : 9;
    // Text that is not a number reads as 0 and is refused here; the upper bound keeps run inside
    // perCall.
    if (calls <= 0 || runs <= 0 || runs > maxRuns) {
        fprintf(stderr, "usage: vurovod-bench-binding-direct CALLS RUNS (1 to %d)\n", maxRuns);
        return 2;
    }
    static const unsigned char data[] = {0x3F, 0x00};
    static const char port[] = "/dev/ttyS0";
    unsigned char resp[VUROVOD_RESPONSE_BUFFER_SIZE], respLen, status[VUROVOD_STATUS_BLOCK_SIZE];
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t atrLen;
    const char *names[] = {"transmit, 253-byte response", "power_up, 4-byte answer", "power_down"};
    for (int which = 0; which < 3; ++which) {
        double perCall[maxRuns];
        for (int run = 0; run < runs; ++run) {
            double start = nowUs();
            for (long i = 0; i < calls; ++i) {
                int result = which == 0   ? vuroVodCommunication(0, 0x00, 0xA4, 0x00, 0x00, 2, data,
                                                                 0, resp, &respLen, status, port)
                             : which == 1 ? vuroVodPowerUp(0, atr, &atrLen, port)
                                          : vuroVodPowerDown(0, port);
                if (result != 0)
                    return 1;
            }
            perCall[run] = (nowUs() - start) / calls;
        }
        qsort(perCall, runs, sizeof perCall[0], compare);
        // Nine runs give index 4, the middle; an even count takes the upper of the two middle
        // values.
        printf("%s\t%.3f\n", names[which], perCall[runs / 2]);
    }
    return 0;
}
