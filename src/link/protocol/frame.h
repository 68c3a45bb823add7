// SPDX-License-Identifier: Apache-2.0
// Command and reply frames: hex text between STX and ETX. Building and
// checking them touches nothing but the buffers given.
#ifndef VUROVOD_LINK_FRAME_H
#define VUROVOD_LINK_FRAME_H

#include <cstddef>

#include "vurovod.h"

const unsigned char STX = 0x02; // opens a frame; inside a reply it starts the frame afresh
const unsigned char ETX = 0x03; // closes a frame
const unsigned char EOT = 0x04; // the reader abandons its reply
const unsigned char NUL = 0x00; // abandons a reply like EOT

// Command bytes, the K of a command frame.
const unsigned char powerUpCommand = 0xE1;
const unsigned char powerDownCommand = 0xE2;
const unsigned char cardCommand = 0xE3;

// The most data bytes of one command frame: a card command with Lc 255 (slot,
// CLA, INS, P1, P2, Lc, 255 bytes, Le), whose length byte has wrapped.
const size_t maxCommandFrameData = 262;
const size_t commandFrameSize = 600;              // command text buffer, NUL included
const size_t receiveBufferSize = 552;             // STX, hex text, ETX and a NUL
const size_t maxReplyData = VUROVOD_MAX_RESPONSE; // LEN 255 less the status word

// Builds the frame for command byte K and n data bytes into buffer (at least
// 2n + 9 bytes) and NUL-terminates it. Returns the frame length, 2n + 8.
size_t buildCommandFrame(char *buffer, unsigned char command, const unsigned char *data, size_t n);

// Checks a gathered frame of count bytes and decodes it in place: buffer's
// first bytes become the reply block LEN SW1 SW2 data CHK. Returns 0,
// ERR_CHECKSUM or ERR_FORMAT.
int decodeReply(char *buffer, int count);

#endif
