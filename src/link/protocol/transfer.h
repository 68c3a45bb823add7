// SPDX-License-Identifier: Apache-2.0
// One command and its reply over the open line: the frame written to the port,
// the reply gathered byte by byte, checked and delivered.
#ifndef VUROVOD_LINK_TRANSFER_H
#define VUROVOD_LINK_TRANSFER_H

#include <cstddef>
#include <cstdint>

// Builds the command frame, traces it and writes it to the port. Returns 0.
int sendCommandFrame(unsigned char command, const unsigned char *data, size_t n);

// Gathers one raw reply frame into buffer (receiveBufferSize bytes). Returns
// the count from STX through ETX, or ERR_RECEIVE_TIMEOUT, ERR_ABORTED, or
// ERR_FORMAT when the reader fills the buffer without ending its frame, or
// sends more than a buffer's worth of bytes outside the frame it ends with.
int collectFrame(char *buffer, int retries);

// Receives, checks and unpacks one reply. On success copies the data and a
// NUL to dst (up to 254 bytes), sets dstLen, writes the status word to
// status[0..1] and records it as the last status word. On failure touches
// none of them. With the exchange state's confirmQuiet set, a reply that
// passed its checks counts only when the line stays silent after it
// (ERR_FORMAT otherwise).
int readReply(unsigned char *dst, uint32_t *dstLen, int retries, unsigned char *status);

#endif
