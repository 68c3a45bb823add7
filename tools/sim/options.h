// SPDX-License-Identifier: Apache-2.0
// The emulator's command line.
#ifndef VUROVOD_SIM_OPTIONS_H
#define VUROVOD_SIM_OPTIONS_H

#include <string>
#include <vector>

#include "card.h"
#include "faults.h"

namespace sim {

struct Options {
    size_t slots = 2;
    std::vector<size_t> empty;
    Bytes atr = {0x3B, 0x02, 0x14, 0x50};
    Bytes pin = {0x12, 0x34, 0x56};
    CardModel card = CardModel::Direct;
    Fault fault;
    unsigned long baud = 0;      // 0: unpaced
    unsigned long exchanges = 0; // 0: until stopped
    bool log = false;
    bool exitOnHangup = false; // end after a hang-up rather than come back
    std::string control;       // FIFO for card changes; "" for none
    std::string link;          // a symbolic link to the current pty; "" for none
    std::string replay;        // a trace whose answers to give; "" for none
};

Options defaultOptions();

enum class Parsed { Run, Help, Version, Error };

// Reads argv into options; on Error says what is wrong in error.
Parsed parseOptions(int argc, const char *const *argv, Options *options, std::string *error);

extern const char usageText[];

} // namespace sim

#endif
