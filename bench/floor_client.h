// SPDX-License-Identifier: Apache-2.0
/* Comparison code for the benchmarks, not part of the library: the reader's
   exchange done with the fewest system calls the protocol allows, reading the
   reply one byte a read() as the library's exchange does, or in bulk. */
#ifndef VUROVOD_BENCH_FLOOR_CLIENT_H
#define VUROVOD_BENCH_FLOOR_CLIENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest reply block the reader sends: LEN 255, SW1, SW2, 253 data bytes, check byte. */
#define FLOOR_MAX_BLOCK 257

/* One exchange on port: open, raw 9600 8N1, flush, the opening sequence and
   the frame of command with its n data bytes in one write, one read() per
   reply byte until ETX, the closing sequence, close. Puts the reply block
   (LEN SW1 SW2 data CHK) in block and returns its length, or -1 when the
   port fails, the reader is silent for 2 s, abandons the reply, or the
   reply does not check. */
int floorExchange(const char *port, unsigned char command, const unsigned char *data, size_t n,
                  unsigned char block[FLOOR_MAX_BLOCK]);

/* The same exchange reading the reply in bulk: each read() asks for as much
   as the largest reply frame and takes what the line has, the best any
   client can do on this line. */
int floorBulkExchange(const char *port, unsigned char command, const unsigned char *data, size_t n,
                      unsigned char block[FLOOR_MAX_BLOCK]);

/* The same exchange with the system calls the library's design requires and
   no others: the lock, the settings written only when they differ, the purge,
   the opening sequence and the frame written apart, bulk reads, and the four
   trace entries in $HOME/VUROVOD.log. */
int floorMandatedExchange(const char *port, unsigned char command, const unsigned char *data,
                          size_t n, unsigned char block[FLOOR_MAX_BLOCK]);

#ifdef __cplusplus
}
#endif

#endif
