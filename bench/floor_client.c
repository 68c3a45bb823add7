// SPDX-License-Identifier: Apache-2.0
/* Comparison code for the benchmarks, not part of the library.
 *
 * The floor: the reader's exchange with nothing but the system calls the
 * protocol needs, so that the library's cost can be set against it. open,
 * tcgetattr and tcsetattr for raw 9600 8N1 (VMIN 0, VTIME 20: each read waits
 * up to 2 s for its byte at no extra call), tcflush, one write of the opening
 * sequence and the frame, one read() per reply byte, one write of the closing
 * sequence, close. No trace, no retries, no locking. The bulk floor is the
 * same with each read() taking as many bytes as the line has. */
#include "floor_client.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { STX = 0x02, ETX = 0x03, EOT = 0x04 };

/* Opening sequence, a frame of at most 262 data bytes (2n + 8 characters). */
#define REQUEST_SIZE (3 + 2 * 262 + 8)
/* STX, the hex text of the largest block, ETX. */
#define REPLY_TEXT_SIZE (2 + 2 * FLOOR_MAX_BLOCK)

static const char digits[] = "0123456789ABCDEF";

static char *putHex(char *out, unsigned char byte) {
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0F];
    return out + 2;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static size_t buildRequest(char *out, unsigned char command, const unsigned char *data, size_t n) {
    const unsigned char length = (unsigned char)((n + 1) & 0xFF);
    unsigned char check = (unsigned char)(length ^ command);
    char *p = out;
    size_t i;
    *p++ = 0x1B;
    *p++ = '%';
    *p++ = 'B';
    *p++ = STX;
    p = putHex(p, length);
    p = putHex(p, command);
    for (i = 0; i < n; ++i) {
        p = putHex(p, data[i]);
        check ^= data[i];
    }
    p = putHex(p, check);
    *p++ = ETX;
    return (size_t)(p - out);
}

static int setLine(int fd) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return -1;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 20;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    return tcsetattr(fd, TCSANOW, &tio);
}

/* Gathers STX ... ETX into text, asking each read() for at most chunk bytes;
   returns the count or -1. Bytes after ETX are dropped: the reader sends
   nothing more until the closing sequence. */
static int gatherReply(int fd, char *text, size_t chunk) {
    int position = -1; /* -1: before the first STX */
    for (;;) {
        char bytes[REPLY_TEXT_SIZE];
        const ssize_t got = read(fd, bytes, chunk);
        ssize_t i;
        if (got <= 0)
            return -1;
        for (i = 0; i < got; ++i) {
            const char byte = bytes[i];
            if (byte == EOT || byte == 0)
                return -1;
            if (byte == STX) {
                text[0] = STX;
                position = 1;
            } else if (position > 0) {
                text[position++] = byte;
                if (byte == ETX)
                    return position;
                if (position == REPLY_TEXT_SIZE)
                    return -1;
            }
        }
    }
}

static int decodeBlock(const char *text, int count, unsigned char *block) {
    const int length = (count - 2) / 2;
    unsigned char sum = 0;
    int i;
    for (i = 0; i < length; ++i) {
        const int high = hexValue(text[1 + 2 * i]);
        const int low = hexValue(text[2 + 2 * i]);
        if (high < 0 || low < 0)
            return -1;
        block[i] = (unsigned char)(high << 4 | low);
        sum ^= block[i];
    }
    if (sum != 0 || length < 4 || block[0] != length - 2)
        return -1;
    return length;
}

static int exchange(const char *port, unsigned char command, const unsigned char *data, size_t n,
                    unsigned char *block, size_t chunk) {
    static const char closing[3] = {0x1B, '%', 'A'};
    char request[REQUEST_SIZE];
    char text[REPLY_TEXT_SIZE];
    size_t requestLength;
    int count = -1;
    const int fd = open(port, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (n > 262 || setLine(fd) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
        close(fd);
        return -1;
    }
    requestLength = buildRequest(request, command, data, n);
    if (write(fd, request, requestLength) == (ssize_t)requestLength)
        count = gatherReply(fd, text, chunk);
    if (write(fd, closing, sizeof closing) != (ssize_t)sizeof closing)
        count = -1;
    close(fd);
    return count < 0 ? -1 : decodeBlock(text, count, block);
}

int floorExchange(const char *port, unsigned char command, const unsigned char *data, size_t n,
                  unsigned char block[FLOOR_MAX_BLOCK]) {
    return exchange(port, command, data, n, block, 1);
}

int floorBulkExchange(const char *port, unsigned char command, const unsigned char *data, size_t n,
                      unsigned char block[FLOOR_MAX_BLOCK]) {
    return exchange(port, command, data, n, block, REPLY_TEXT_SIZE);
}
