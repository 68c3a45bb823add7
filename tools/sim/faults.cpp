#include "faults.h"

#include <cctype>
#include <cstdlib>

#include "frames.h"
#include "link/frame.h"
#include "link/hex.h"

namespace sim {

const char faultNames[] = "noise, second-stx, nul, eot, bad-check, lower-case, wrong-len, "
                          "odd-length, len0, len1, overlong, hangup=N, silent";

namespace {

struct NamedFault {
    const char *name;
    FaultKind kind;
};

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
    {"silent", FaultKind::Silent},
};

const char hangupPrefix[] = "hangup=";

// Line noise: no STX, ETX, EOT or NUL among it, and a hex digit to tempt the host.
const char noise[] = "\x55\xAA\xFF\x7F\r\n0";

const size_t overlongLength = 600;

unsigned char checkByte(const Bytes &block) {
    return xorBytes(0, block.data(), block.size() - 1);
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
    const std::string prefix = hangupPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size())
        return false;
    const std::string count = name.substr(prefix.size());
    if (!std::isdigit(static_cast<unsigned char>(count[0])))
        return false;
    char *end = nullptr;
    const unsigned long bytes = std::strtoul(count.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *fault = Fault{FaultKind::Hangup, bytes};
    return true;
}

std::string replyBytes(const Answer &answer, const Fault &fault) {
    Bytes block = replyBlock(answer);
    const std::string frame = frameOf(block);
    switch (fault.kind) {
    case FaultKind::None:
    case FaultKind::Hangup:
        return frame;
    case FaultKind::Silent:
        return std::string();
    case FaultKind::Noise:
        return noise + frame;
    case FaultKind::SecondStx:
        return static_cast<char>(STX) + toHex(block).substr(0, 4) + frame;
    case FaultKind::Nul:
        return insertMidway(frame, NUL);
    case FaultKind::Eot:
        return insertMidway(frame, EOT);
    case FaultKind::BadCheck:
        block.back() = static_cast<unsigned char>(~block.back());
        return frameOf(block);
    case FaultKind::LowerCase: {
        std::string lower = frame;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }
    case FaultKind::WrongLen:
        block[0] = static_cast<unsigned char>(block[0] + 1);
        block.back() = checkByte(block);
        return frameOf(block);
    case FaultKind::OddLength:
        return frame.substr(0, frame.size() - 1) + '0' + static_cast<char>(ETX);
    case FaultKind::Len0:
        return frameOf(Bytes{0x00, 0x00});
    case FaultKind::Len1:
        return frameOf(Bytes{0x01, answer.sw1, static_cast<unsigned char>(answer.sw1 ^ 0x01)});
    case FaultKind::Overlong: {
        std::string text;
        while (text.size() < overlongLength)
            text += toHex(block);
        return static_cast<char>(STX) + text.substr(0, overlongLength);
    }
    }
    return frame;
}

} // namespace sim
