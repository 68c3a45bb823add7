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
 * a modem's carrier) and stays so; its settings are read (only a terminal is
 * a serial port); it is asked for its session (the host's own terminal is no
 * reader's line); it is locked against a second opener and asked whether
 * another program holds it exclusively; its settings are written only when
 * the line is not raw 9600 8N1 yet; it is made exclusive; both directions are
 * purged; the opening sequence and the frame are written
 * on their own, the frame's trace entry between them; each byte is waited for
 * with poll, up to 2 s, and one read takes all the line has (at line rate, a
 * byte): a wait that must end at its time-out under any signals cannot be a
 * blocking read, which a handler with SA_RESTART restarts from the beginning;
 * then the three trace entries of the reply, the closing sequence, the
 * exclusivity cleared, the lock let go and the close. A trace entry opens the
 * home folder, opens the file in it for appending and closes the folder,
 * checks that the file is a plain file of the running user and that the entry
 * stays within the file-size limit, writes and closes it; where the trace
 * cannot open (no home folder) the folder's open is all it costs. */
#include "floor_client.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

/* Gathers STX ... ETX into text, asking each read() for at most chunk bytes,
   each after a poll of up to 2 s where waitFirst is set; returns the count or
   -1. Bytes after ETX are dropped: the reader sends nothing more until the
   closing sequence. */
static int gatherReply(int fd, char *text, size_t chunk, int waitFirst) {
    int position = -1; /* -1: before the first STX */
    for (;;) {
        char bytes[REPLY_TEXT_SIZE];
        struct pollfd line = {fd, POLLIN, 0};
        ssize_t got;
        if (waitFirst && poll(&line, 1, 2000) != 1)
            return -1;
        got = read(fd, bytes, chunk);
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
        count = gatherReply(fd, text, chunk, 0);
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
    struct stat file;
    struct rlimit limit;
    const char *home = getenv("HOME");
    int folder;
    int fd;
    if (home == NULL)
        return;
    folder = open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    fd = openat(folder, "VUROVOD.log",
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                0600);
    close(folder);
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
   one stop bit, the receiver on, the modem lines ignored. */
static int lineIsSet(const struct termios *tio) {
    const tcflag_t cooked = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    return (tio->c_lflag & cooked) == 0 && (tio->c_oflag & OPOST) == 0 &&
           (tio->c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)) == 0 &&
           (tio->c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL)) == (CS8 | CREAD | CLOCAL) &&
           cfgetispeed(tio) == B9600 && cfgetospeed(tio) == B9600 && tio->c_cc[VMIN] == 1 &&
           tio->c_cc[VTIME] == 0;
}

/* A terminal that is not the host's own, locked, and held exclusively by no
   other program; its settings in tio. */
static int takeLine(int fd, struct termios *tio) {
    pid_t session;
    if (tcgetattr(fd, tio) != 0 || ioctl(fd, TIOCGSID, &session) == 0 ||
        flock(fd, LOCK_EX | LOCK_NB) != 0)
        return -1;
#ifdef TIOCGEXCL
    {
        int exclusive = 0;
        if (ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0)
            return -1;
    }
#endif
    return 0;
}

static int prepareLine(int fd, struct termios tio) {
    if (lineIsSet(&tio))
        return 0;
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    return tcsetattr(fd, TCSANOW, &tio);
}

/* Gives the line back as it was found: not exclusive, not locked. */
static void dropLine(int fd) {
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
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
    struct termios tio;
    const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (n > 262 || takeLine(fd, &tio) != 0 || prepareLine(fd, tio) != 0 ||
        ioctl(fd, TIOCEXCL) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
        close(fd); /* an exclusivity set by another program stays */
        return -1;
    }
    requestLength = buildRequest(request, command, data, n);
    if (write(fd, request, 3) == 3) {
        traceFrame(request + 3, (int)requestLength - 3, "Send Data");
        if (write(fd, request + 3, requestLength - 3) == (ssize_t)requestLength - 3)
            count = gatherReply(fd, text, REPLY_TEXT_SIZE, 1);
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
    dropLine(fd);
    return length;
}
