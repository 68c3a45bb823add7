// SPDX-License-Identifier: Apache-2.0
#include "telnet.h"

namespace telnet {

namespace {

enum Mode : uint8_t {
    Data,       // plain data; IAC begins a command
    Command,    // after IAC
    Option,     // after IAC WILL, WONT, DO or DONT: the option byte
    Sub,        // inside IAC SB ... IAC SE
    SubCommand, // IAC inside a subnegotiation
};

const unsigned char CR = 13;
const unsigned char NUL = 0;

// Options the client takes up both ways.
bool wanted(unsigned char option) {
    return option == optionBinary || option == optionSuppressGoAhead;
}

bool markOnce(uint8_t *bits, unsigned char option) {
    const uint8_t bit = static_cast<uint8_t>(1u << (option % 8));
    if ((bits[option / 8] & bit) != 0)
        return false;
    bits[option / 8] = static_cast<uint8_t>(bits[option / 8] | bit);
    return true;
}

size_t put3(unsigned char *out, unsigned char a, unsigned char b, unsigned char c) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    return 3;
}

// A byte inside a subnegotiation, IAC doubled.
size_t putSubByte(unsigned char *out, unsigned char byte) {
    out[0] = byte;
    if (byte != IAC)
        return 1;
    out[1] = IAC;
    return 2;
}

size_t subnegotiation(unsigned char *out, unsigned char command, const unsigned char *value,
                      size_t n) {
    size_t at = put3(out, IAC, SB, optionComPort);
    out[at++] = command;
    for (size_t i = 0; i < n; ++i)
        at += putSubByte(out + at, value[i]);
    out[at++] = IAC;
    out[at++] = SE;
    return at;
}

// The server's answer to a negotiation (verb, option): what the client owes
// it, written to reply (0 or 3 bytes). The client asked for its wanted
// options and COM-PORT-OPTION itself, so an answer to those is not answered
// again; any other option is refused once.
size_t negotiate(Session *s, unsigned char verb, unsigned char option, unsigned char *reply) {
    if (option == optionComPort) {
        if (verb == DO)
            s->comPortAgreed = true;
        else if (verb == DONT)
            s->comPortRefused = true;
        else if (verb == WILL && markOnce(s->refusedServer, option))
            return put3(reply, IAC, DONT, option); // the client is not the server
        return 0;
    }
    if (wanted(option)) {
        if (option == optionBinary && verb == WILL)
            s->serverBinary = true;
        else if (option == optionBinary && verb == WONT)
            s->serverBinary = false;
        else if (option == optionBinary && verb == DONT)
            s->ownBinaryRefused = true;
        return 0;
    }
    if (verb == DO && markOnce(s->refusedOwn, option))
        return put3(reply, IAC, WONT, option);
    if (verb == WILL && markOnce(s->refusedServer, option))
        return put3(reply, IAC, DONT, option);
    return 0;
}

uint8_t subAnswered(Session *s) {
    const uint8_t *value = s->sub + 2;
    const size_t valueLength = s->subLength - 2u;
    switch (s->sub[1]) {
    case serverAnswer + setBaudRate:
        if (valueLength != 4)
            return 0;
        s->baudRate = static_cast<uint32_t>(value[0]) << 24 |
                      static_cast<uint32_t>(value[1]) << 16 | static_cast<uint32_t>(value[2]) << 8 |
                      value[3];
        return answeredBaudRate;
    case serverAnswer + setDataSize:
        s->dataSize = value[0];
        return valueLength == 1 ? answeredDataSize : 0;
    case serverAnswer + setParity:
        s->parity = value[0];
        return valueLength == 1 ? answeredParity : 0;
    case serverAnswer + setStopSize:
        s->stopSize = value[0];
        return valueLength == 1 ? answeredStopSize : 0;
    default:
        return 0; // notifications, flow control, purges: nothing the call waits for
    }
}

// A whole subnegotiation has been read: COM-PORT-OPTION answers are noted,
// everything else (and anything cut short or too long) is let go.
void endSub(Session *s) {
    if (s->subLength >= 3 && s->subLength <= subKept && s->sub[0] == optionComPort)
        s->answered = static_cast<uint8_t>(s->answered | subAnswered(s));
    s->subLength = 0;
}

void keepSubByte(Session *s, unsigned char byte) {
    if (s->subLength < subKept)
        s->sub[s->subLength] = byte;
    if (s->subLength <= subKept)
        ++s->subLength;
}

} // namespace

void start(Session *session) {
    *session = Session{};
    session->mode = Data;
}

size_t opening(unsigned char *out) {
    size_t at = put3(out, IAC, WILL, optionBinary);
    at += put3(out + at, IAC, DO, optionBinary);
    at += put3(out + at, IAC, WILL, optionSuppressGoAhead);
    at += put3(out + at, IAC, DO, optionSuppressGoAhead);
    at += put3(out + at, IAC, WILL, optionComPort);
    return at;
}

size_t lineSettings(Session *session, unsigned char *out, uint32_t baudRate, uint8_t dataSize,
                    uint8_t parity, uint8_t stopSize) {
    session->answered = 0;
    const unsigned char baud[4] = {
        static_cast<unsigned char>(baudRate >> 24), static_cast<unsigned char>(baudRate >> 16),
        static_cast<unsigned char>(baudRate >> 8), static_cast<unsigned char>(baudRate)};
    size_t at = subnegotiation(out, setBaudRate, baud, sizeof baud);
    at += subnegotiation(out + at, setDataSize, &dataSize, 1);
    at += subnegotiation(out + at, setParity, &parity, 1);
    at += subnegotiation(out + at, setStopSize, &stopSize, 1);
    return at;
}

size_t purge(unsigned char *out, unsigned char what) {
    return subnegotiation(out, purgeData, &what, 1);
}

size_t receive(Session *s, const unsigned char *in, size_t n, unsigned char *data,
               unsigned char *reply, size_t *replyLength) {
    size_t got = 0;
    size_t replied = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char byte = in[i];
        if (s->mode == Data && byte != IAC) {
            // Outside binary mode the server sends a CR as CR NUL.
            const bool padding = byte == NUL && s->lastWasCr && !s->serverBinary;
            s->lastWasCr = byte == CR;
            if (!padding)
                data[got++] = byte;
            continue;
        }
        if (s->mode == Command && byte == IAC) {
            s->mode = Data;
            s->lastWasCr = false;
            data[got++] = IAC;
            continue;
        }
        if (++s->controlBytes > controlByteLimit)
            s->flooded = true;
        switch (s->mode) {
        case Data:
            s->mode = Command;
            break;
        case Command:
            if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                s->verb = byte;
                s->mode = Option;
            } else if (byte == SB) {
                s->subLength = 0;
                s->mode = Sub;
            } else {
                s->mode = Data; // NOP, GA, a stray SE and the like carry nothing here
            }
            break;
        case Option:
            replied += negotiate(s, s->verb, byte, reply + replied);
            s->mode = Data;
            break;
        case Sub:
            if (byte == IAC)
                s->mode = SubCommand;
            else
                keepSubByte(s, byte);
            break;
        case SubCommand:
            if (byte == IAC) {
                keepSubByte(s, IAC);
                s->mode = Sub;
            } else {
                // IAC SE ends it; any other command there is a broken
                // subnegotiation, ended as well.
                endSub(s);
                s->mode = Data;
            }
            break;
        default:
            s->mode = Data;
            break;
        }
    }
    *replyLength = replied;
    return got;
}

size_t escape(const Session *session, const unsigned char *in, size_t n, unsigned char *out) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        out[at++] = in[i];
        if (in[i] == IAC)
            out[at++] = IAC;
        else if (in[i] == CR && session->ownBinaryRefused)
            out[at++] = NUL;
    }
    return at;
}

} // namespace telnet
