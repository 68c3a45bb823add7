// SPDX-License-Identifier: Apache-2.0
/* Comparison code for the benchmarks, not part of the library.
 *
 * The floor: the reader's exchange with nothing but the system calls the
 * protocol needs, so that the library's cost can be set against it. open,
 * tcgetattr and tcsetattr for raw 9600 8N1 (VMIN 0, VTIME 20: each read waits
 * up to 2 s for its byte at no extra call), tcflush, one write of the opening
 * sequence and the frame, one read() per reply byte, one write of the closing
 * sequence, close. No trace, no retries, no locking. The bulk floor is the
 * same with each read() taking as many bytes as the line has.
 *
 * The mandated floor: the calls the library's design cannot do without, and
 * nothing else. The port is opened non-blocking (an open must never wait for
 * a modem's carrier), locked against a second opener and made blocking; its
 * settings are read, and written only when the line is not raw 9600 8N1 with
 * a 2 s VTIME yet; both directions are purged; the opening sequence and the
 * frame are written on their own, the frame's trace entry between them; each
 * read waits up to 2 s and takes all the line has (at line rate, a byte);
 * then the three trace entries of the reply, the closing sequence and the
 * close. A
 * trace entry opens the file for appending, checks that it is a plain file of
 * the running user and that the entry stays within the file-size limit,
 * writes and closes it; where the trace cannot open (no home directory) the
 * open is all it costs. */
#include "floor_client.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

/* One trace entry, as the library appends it: only to a plain file of the
   running user with no other name, and only when it stays within the
   process's file-size limit. */
static void traceEntry(const char *entry, size_t length) {
    char path[4096];
    struct stat file;
    struct rlimit limit;
    const char *home = getenv("HOME");
    int fd;
    if (home == NULL || snprintf(path, sizeof path, "%s/VUROVOD.log", home) >= (int)sizeof path)
        return;
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
              0600);
    if (fd < 0)
        return;
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
        file.st_nlink == 1 && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || (rlim_t)file.st_size + length <= limit.rlim_cur) &&
        write(fd, entry, length) < 0)
        length = 0;
    close(fd);
}

/* The line as the exchange needs it: raw, 9600 baud, 8 data bits, no parity,
   one stop bit, the receiver on, the modem lines ignored, and a read that
   returns what the line has once it has a byte, or nothing after 2 s. */
static int lineIsSet(const struct termios *tio) {
    const tcflag_t cooked = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    return (tio->c_lflag & cooked) == 0 && (tio->c_oflag & OPOST) == 0 &&
           (tio->c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)) == 0 &&
           (tio->c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL)) == (CS8 | CREAD | CLOCAL) &&
           cfgetispeed(tio) == B9600 && cfgetospeed(tio) == B9600 && tio->c_cc[VMIN] == 0 &&
           tio->c_cc[VTIME] == 20;
}

static int prepareLine(int fd) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return -1;
    if (lineIsSet(&tio))
        return 0;
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 20;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    return tcsetattr(fd, TCSANOW, &tio);
}

/* The trace entry of a frame: its text and its length. */
static void traceFrame(const char *frame, int length, const char *label) {
    char entry[1100];
    const int n =
        snprintf(entry, sizeof entry, "%.*s \n %s len = %d \n", length, frame, label, length);
    if (n > 0 && n < (int)sizeof entry)
        traceEntry(entry, (size_t)n);
}

int floorMandatedExchange(const char *port, unsigned char command, const unsigned char *data,
                          size_t n, unsigned char block[FLOOR_MAX_BLOCK]) {
    static const char closing[3] = {0x1B, '%', 'A'};
    char request[REQUEST_SIZE];
    char text[REPLY_TEXT_SIZE];
    size_t requestLength;
    int count = -1;
    int length = -1;
    const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    /* Once open, the reads wait: F_SETFL clears O_NONBLOCK, the only status
       flag the open set. */
    if (n > 262 || flock(fd, LOCK_EX | LOCK_NB) != 0 || prepareLine(fd) != 0 ||
        fcntl(fd, F_SETFL, 0) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
        close(fd);
        return -1;
    }
    requestLength = buildRequest(request, command, data, n);
    if (write(fd, request, 3) == 3) {
        traceFrame(request + 3, (int)requestLength - 3, "Send Data");
        if (write(fd, request + 3, requestLength - 3) == (ssize_t)requestLength - 3)
            count = gatherReply(fd, text, REPLY_TEXT_SIZE);
    }
    if (count > 0) {
        traceFrame(text, count, "Receive data");
        length = decodeBlock(text, count, block);
    }
    if (length > 0) {
        char status[64];
        const int s =
            snprintf(status, sizeof status, "readersw= %x sw1=%x sw2=%x \n", 0, block[1], block[2]);
        traceEntry("rec over\n", 9);
        traceEntry(status, (size_t)s);
    }
    if (write(fd, closing, sizeof closing) != (ssize_t)sizeof closing)
        length = -1;
    close(fd);
    return length;
}
