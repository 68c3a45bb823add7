// SPDX-License-Identifier: Apache-2.0
// Reply faults the emulated reader can be told to make, for testing hosts.
#ifndef VUROVOD_SIM_FAULTS_H
#define VUROVOD_SIM_FAULTS_H

#include <cstddef>
#include <string>

#include "card.h"

namespace sim {

enum class FaultKind {
    None,
    Noise,     // bytes other than STX, NUL and EOT before the frame
    SecondStx, // a partial frame, then a fresh STX and the real frame
    Nul,       // a NUL in the middle of the reply
    Eot,       // an EOT in the middle of the reply
    BadCheck,  // the check byte inverted
    LowerCase, // hex letters in lower case
    WrongLen,  // LEN one too many, the check byte fixed up to match
    OddLength, // one extra hex character before ETX
    Len0,      // the block 00 00
    Len1,      // a block 01 xx yy whose xor is 0
    Overlong,  // 600 hex characters and no ETX
    Flood,     // noise far beyond a receive buffer's worth before the frame
    Restarts,  // frames cut short by a fresh STX, far beyond a buffer's worth
    Hangup,    // the line closed after amount reply bytes
    Silent,    // commands are read and never answered
    Late,      // the reply sent amount ms after the command, later commands after it
};

struct Fault {
    FaultKind kind = FaultKind::None;
    size_t amount = 0; // the N of hangup=N and late=MS
};

// Reads a fault name as given on the command line ("noise", "hangup=12", ...).
bool parseFault(const std::string &name, Fault *fault);

// The names, for the usage text.
extern const char faultNames[];

// The bytes the reader puts on the line for answer, with fault applied. For
// Hangup this is the whole reply; the line decides where it stops.
std::string replyBytes(const Answer &answer, const Fault &fault);

} // namespace sim

#endif
