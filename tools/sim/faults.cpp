// SPDX-License-Identifier: Apache-2.0
#include "faults.h"

#include <cctype>
#include <cstdlib>

#include "frames.h"
#include "link/protocol/frame.h"
#include "link/protocol/hex.h"

namespace sim {

const char faultNames[] = "noise, second-stx, nul, eot, bad-check, lower-case, wrong-len, "
                          "odd-length, len0, len1, overlong, flood, restarts, hangup=N, silent, "
                          "late=MS";

namespace {

struct NamedFault {
    const char *name;
    FaultKind kind;
};

// Hangup is missing because it carries a number, which parseFault reads itself; None has no name
// to ask for it by.
const NamedFault namedFaults[] = {
    {"noise", FaultKind::Noise},
    {"second-stx", FaultKind::SecondStx},
    {"nul", FaultKind::Nul},
    {"eot", FaultKind::Eot},
    {"bad-check", FaultKind::BadCheck},
    {"lower-case", FaultKind::LowerCase},
    {"wrong-len", FaultKind::WrongLen},
    {"odd-length", FaultKind::OddLength},
    {"len0", FaultKind::Len0},
    {"len1", FaultKind::Len1},
    {"overlong", FaultKind::Overlong},
    {"flood", FaultKind::Flood},
    {"restarts", FaultKind::Restarts},
    {"silent", FaultKind::Silent},
};

// The faults that take a number after their name.
const NamedFault countedFaults[] = {
    {"hangup=", FaultKind::Hangup},
    {"late=", FaultKind::Late},
};

// Line noise: no STX, ETX, EOT or NUL among it, and a hex digit to tempt the host.
const char noise[] = "\x55\xAA\xFF\x7F\r\n0";

const size_t overlongLength = 600;

// A line that will not stop: what it sends before the frame, many times what
// a host may skip.
const size_t floodLength = 4000;

// Whole pieces only, so the result may run past length: 7 bytes of noise up to 4000 give 572
// copies, 4004 bytes. An empty piece would loop forever.
std::string repeatedUpTo(const std::string &piece, size_t length) {
    std::string all;
    while (all.size() < length)
        all += piece;
    return all;
}

// Where the hex text of a frame's length byte and of its check byte begin.
const size_t lengthAt = 1;

// The frame ends in two check digits and ETX. For SW 9000 it is STX 02900092 ETX, 10 bytes, with
// the check at 7.
size_t checkAt(const std::string &frame) {
    return frame.size() - 3;
}

// hexDecode counts characters, hexEncode in putByte counts bytes: hence 2 here and 1 there.
unsigned char byteAt(const std::string &frame, size_t at) {
    unsigned char byte = 0;
    hexDecode(&byte, &frame[at], 2);
    return byte;
}

void putByte(std::string &frame, size_t at, unsigned char byte) {
    hexEncode(&frame[at], &byte, 1);
}

std::string insertMidway(std::string frame, unsigned char byte) {
    frame.insert(frame.size() / 2, 1, static_cast<char>(byte));
    return frame;
}

} // namespace

bool parseFault(const std::string &name, Fault *fault) {
    for (const NamedFault &named : namedFaults) {
        if (name == named.name) {
            *fault = Fault{named.kind, 0};
            return true;
        }
    }
    for (const NamedFault &counted : countedFaults) {
        const std::string prefix = counted.name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size())
            continue;
        const std::string count = name.substr(prefix.size());
        if (!std::isdigit(static_cast<unsigned char>(count[0])))
            return false;
        char *end = nullptr;
        const unsigned long amount = std::strtoul(count.c_str(), &end, 10);
        if (*end != '\0')
            return false;
        *fault = Fault{counted.kind, amount};
        return true;
    }
    return false;
}

std::string replyBytes(const Answer &answer, const Fault &fault) {
    std::string frame = answerFrame(answer);
    switch (fault.kind) {
    case FaultKind::None:
    case FaultKind::Hangup:
    case FaultKind::Late:
        return frame;
    case FaultKind::Silent:
        return std::string();
    case FaultKind::Noise:
        return noise + frame;
    case FaultKind::SecondStx:
        return static_cast<char>(STX) + frame.substr(lengthAt, 4) + frame;
    case FaultKind::Nul:
        return insertMidway(frame, NUL);
    case FaultKind::Eot:
        return insertMidway(frame, EOT);
    case FaultKind::BadCheck:
        putByte(frame, checkAt(frame), static_cast<unsigned char>(~byteAt(frame, checkAt(frame))));
        return frame;
    case FaultKind::LowerCase:
        for (char &c : frame)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return frame;
    case FaultKind::WrongLen: {
        const unsigned char length = byteAt(frame, lengthAt);
        const unsigned char wrong = static_cast<unsigned char>(length + 1);
        putByte(frame, lengthAt, wrong);
        const unsigned char check = byteAt(frame, checkAt(frame));
        putByte(frame, checkAt(frame), static_cast<unsigned char>(check ^ length ^ wrong));
        return frame;
    }
    case FaultKind::OddLength:
        return frame.substr(0, frame.size() - 1) + '0' + static_cast<char>(ETX);
    case FaultKind::Len0:
        return static_cast<char>(STX) + std::string("0000") + static_cast<char>(ETX);
    case FaultKind::Len1: {
        // The block 01 SW1 CHK: the frame of a command byte SW1 without data.
        char len1[9]; // the frame's 8 bytes and a NUL
        buildCommandFrame(len1, answer.sw1, nullptr, 0);
        return len1;
    }
    case FaultKind::Flood:
        return repeatedUpTo(noise, floodLength) + frame;
    case FaultKind::Restarts:
        return repeatedUpTo(frame.substr(0, frame.size() / 2), floodLength) + frame;
    case FaultKind::Overlong: {
        const std::string blockText = frame.substr(lengthAt, frame.size() - 2);
        return static_cast<char>(STX) +
               repeatedUpTo(blockText, overlongLength).substr(0, overlongLength);
    }
    }
    return frame;
}

} // namespace sim
