#include "frame.h"

#include "hex.h"
#include "line.h"
#include "trace.h"

size_t buildCommandFrame(char *buffer, unsigned char command, const unsigned char *data, size_t n) {
    // The length byte counts the command byte and the data; past 254 data
    // bytes it wraps, and the check byte uses the wrapped value.
    const unsigned char header[2] = {static_cast<unsigned char>((n + 1) & 0xFF), command};
    const unsigned char check = xorBytes(xorBytes(0, header, 2), data, n);
    buffer[0] = static_cast<char>(STX);
    hexEncode(buffer + 1, header, 2);
    hexEncode(buffer + 5, data, n);
    hexEncode(buffer + 5 + 2 * n, &check, 1);
    buffer[7 + 2 * n] = static_cast<char>(ETX);
    buffer[8 + 2 * n] = '\0';
    return 2 * n + 8;
}

int sendCommandFrame(unsigned char command, const unsigned char *data, size_t n) {
    char frame[commandFrameSize];
    const size_t length = buildCommandFrame(frame, command, data, n);
    traceCommandFrame(frame, length, command, data, n);
    return writeText(frame);
}
