// SPDX-License-Identifier: Apache-2.0
// The data bytes of a card command (command byte E3), as the library builds
// them, the trace masks them and the emulator reads them: slot, CLA, INS, P1,
// P2, Lc, the Lc command data bytes, Le.
#ifndef VUROVOD_LINK_CARD_COMMAND_H
#define VUROVOD_LINK_CARD_COMMAND_H

#include <cstddef>

const size_t slotAt = 0;
const size_t claAt = 1;
const size_t insAt = 2;
const size_t p1At = 3;
const size_t p2At = 4;
const size_t lcAt = 5;
const size_t commandDataAt = 6;

// The bytes around the command data: the six before it and Le after it.
const size_t cardCommandOverhead = 7;

// Instructions whose command data carry a PIN or other verification or
// reference data: VERIFY, CHANGE REFERENCE DATA, DISABLE and ENABLE
// VERIFICATION REQUIREMENT, RESET RETRY COUNTER (each in both forms) and the
// financial cards' CHANGE/RELOAD PIN. The trace and the emulator's log star
// their data.
const unsigned char pinInstructions[] = {0x20, 0x21, 0x24, 0x25, 0x26, 0x27,
                                         0x28, 0x29, 0x2C, 0x2D, 0x5E};

inline bool isPinInstruction(unsigned char ins) {
    for (unsigned char pin : pinInstructions) {
        if (ins == pin)
            return true;
    }
    return false;
}

#endif
