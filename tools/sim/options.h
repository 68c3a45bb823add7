// The emulator's command line.
#ifndef VUROVOD_SIM_OPTIONS_H
#define VUROVOD_SIM_OPTIONS_H

#include <string>
#include <vector>

#include "card.h"
#include "faults.h"

namespace sim {

struct Options {
    size_t slots;
    std::vector<size_t> empty;
    Bytes atr;
    Bytes pin;
    Fault fault;
    unsigned long baud;      // 0: unpaced
    unsigned long exchanges; // 0: until stopped
    bool log;
};

Options defaultOptions();

enum class Parsed { Run, Help, Error };

// Reads argv into options; on Error says what is wrong in error.
Parsed parseOptions(int argc, const char *const *argv, Options *options, std::string *error);

extern const char usageText[];

} // namespace sim

#endif
