// SPDX-License-Identifier: Apache-2.0
// Telnet as an RFC 2217 client speaks it to a network serial server: data
// with IAC doubled, option negotiation, and the COM-PORT-OPTION requests and
// answers. Plain functions over the caller's buffers; the state is one fixed
// record per connection.
#ifndef VUROVOD_LINK_NETWORK_TELNET_H
#define VUROVOD_LINK_NETWORK_TELNET_H

#include <cstddef>
#include <cstdint>

namespace telnet {

const unsigned char IAC = 255;
const unsigned char DONT = 254;
const unsigned char DO = 253;
const unsigned char WONT = 252;
const unsigned char WILL = 251;
const unsigned char SB = 250;
const unsigned char SE = 240;

const unsigned char optionBinary = 0;
const unsigned char optionSuppressGoAhead = 3;
const unsigned char optionComPort = 44;

// COM-PORT-OPTION commands, as the client sends them; the server answers
// each with the same command + 100.
const unsigned char setBaudRate = 1;
const unsigned char setDataSize = 2;
const unsigned char setParity = 3;
const unsigned char setStopSize = 4;
const unsigned char purgeData = 12;
const unsigned char serverAnswer = 100;

const unsigned char parityNone = 1;
const unsigned char stopBitsOne = 1;
const unsigned char purgeReceived = 1;   // what the server holds from its line
const unsigned char purgeToTransmit = 2; // what the server has still to send on it
const unsigned char purgeBoth = 3;

// Non-data bytes a server may send in one connection: far above what a
// server's answers and notifications come to (a few dozen bytes for a call),
// and what ends a server that floods negotiation or sends an endless
// subnegotiation. Data bytes do not count.
const uint32_t controlByteLimit = 65536;

// The bytes of a subnegotiation kept: the option, the command and a 4-byte
// value. Longer ones are read to their end and not looked at.
const size_t subKept = 6;

// Which line settings the server has answered since they were asked for.
const uint8_t answeredBaudRate = 1;
const uint8_t answeredDataSize = 2;
const uint8_t answeredParity = 4;
const uint8_t answeredStopSize = 8;
const uint8_t answeredAll = 15;

struct Session {
    uint8_t mode; // where in the telnet grammar the next byte falls
    uint8_t verb; // the command of an option negotiation being read
    uint8_t sub[subKept];
    uint8_t subLength;     // bytes of the subnegotiation so far, at most subKept + 1
    bool lastWasCr;        // the server's last data byte was a CR
    bool serverBinary;     // the server sends binary data: CR NUL is not stripped
    bool ownBinaryRefused; // the server refused our binary data: CR goes as CR NUL
    bool comPortAgreed;
    bool comPortRefused;
    bool flooded; // past controlByteLimit: the connection is given up
    uint8_t answered;
    uint8_t dataSize;
    uint8_t parity;
    uint8_t stopSize;
    uint32_t baudRate;
    uint32_t controlBytes;
    uint8_t refusedOwn[32];    // options we have answered WONT to, one bit each
    uint8_t refusedServer[32]; // options we have answered DONT to
};

// A fresh session, before anything is sent or received.
void start(Session *session);

// What the client sends right after connecting: binary data and no go-ahead
// both ways, and COM-PORT-OPTION offered. Writes at most openingSize bytes.
const size_t openingSize = 15;
size_t opening(unsigned char *out);

// The four line settings asked of the server; their answers are awaited with
// answered. Writes at most lineSettingsSize bytes.
const size_t lineSettingsSize = 38;
size_t lineSettings(Session *session, unsigned char *out, uint32_t baudRate, uint8_t dataSize,
                    uint8_t parity, uint8_t stopSize);

// PURGE-DATA for what (purgeReceived, purgeToTransmit or purgeBoth).
const size_t purgeSize = 7;
size_t purge(unsigned char *out, unsigned char what);

// Takes n bytes from the server. Data bytes go to data (room for n), the
// answers owed to the server to reply (room for replyRoom(n)); returns the
// data count and sets *replyLength. Every option the client does not want is
// refused, once per option and side, so a server that asks again and again
// gets no more answers.
//
// An answer is owed when a negotiation's option byte arrives, and the two
// bytes before it may have come in the read before: n bytes complete at most
// (n + 2) / 3 negotiations, each answered with 3 bytes.
constexpr size_t replyRoom(size_t n) {
    return n + 2;
}
size_t receive(Session *session, const unsigned char *in, size_t n, unsigned char *data,
               unsigned char *reply, size_t *replyLength);

// Data for the server, IAC doubled (and CR sent as CR NUL if the server
// refused binary data). out has room for 2n bytes.
size_t escape(const Session *session, const unsigned char *in, size_t n, unsigned char *out);

} // namespace telnet

#endif
