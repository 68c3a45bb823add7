// SPDX-License-Identifier: Apache-2.0
// An answer to reset taken apart for people (ISO/IEC 7816-3): the convention,
// each interface byte with what it sets, the protocols offered, the
// historical bytes and the check byte's verdict. The same reading as
// atrProblem's: what it calls an answer to reset is read here in full, and
// what it refuses is read as far as it goes, with what is missing named.
#ifndef VUROVOD_ISO7816_ATR_FIELDS_H
#define VUROVOD_ISO7816_ATR_FIELDS_H

#include <cstddef>

#include "atr.h"

namespace iso7816 {

// At most 33 bytes; each group after T0 takes at least its TD byte, so no
// answer has more groups than this.
const size_t maxAtrLength = 33;
const size_t maxInterfaceGroups = 32;

enum InterfaceByte : unsigned char { TA = 0x01, TB = 0x02, TC = 0x04, TD = 0x08 };

// The interface bytes of group i (TAi, TBi, TCi, TDi): which are present and
// their values, and the protocol the group's bytes speak of (the T of the TD
// before it; T=0 for the first two groups' global bytes).
struct InterfaceGroup {
    unsigned char present = 0; // InterfaceByte bits
    unsigned char value[4] = {0, 0, 0, 0};
    unsigned char protocol = 0; // the T of TD(i-1), for i >= 3
};

enum class CheckByte { Absent, Correct, Wrong, Missing };

struct AtrFields {
    AtrProblem problem = AtrProblem::None;
    size_t length = 0;
    size_t groupCount = 0;
    InterfaceGroup groups[maxInterfaceGroups];
    size_t historicalAnnounced = 0; // K, the low nibble of T0
    size_t historicalAt = 0;        // where they begin in the answer
    size_t historicalPresent = 0;   // those the answer holds
    unsigned protocols = 0;         // bit T for each protocol T offered
    CheckByte check = CheckByte::Absent;
    unsigned char checkXor = 0; // T0 to TCK, where TCK is there: 00 when it is correct
    size_t extraBytes = 0;      // bytes after the last the answer announces
};

// Takes an answer apart; fields.problem is atrProblem's verdict.
void readAtrFields(const unsigned char *atr, size_t length, AtrFields &fields);

// The answer decoded, a line each (TS, T0, every interface byte, the
// historical bytes and their objects, TCK, the protocols), into text; cut
// short, still ended, where size is too small. 4096 bytes always suffice.
void describeAtr(const unsigned char *atr, size_t length, char *text, size_t size);

const size_t atrDescriptionSize = 4096;

// The clock rate conversion factor Fi and baud rate adjustment factor Di of
// TA1's nibbles, 0 where the value is reserved; the maximum clock in kHz.
unsigned clockRateFactor(unsigned char ta1);
unsigned maxClockKilohertz(unsigned char ta1);
unsigned baudRateFactor(unsigned char ta1);

} // namespace iso7816

#endif
