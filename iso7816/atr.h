// SPDX-License-Identifier: Apache-2.0
// Whether what a reader gave for a power-up is an answer to reset (ISO/IEC
// 7816-3): TS, T0, the interface bytes T0 and each TDi announce, the
// historical bytes and, for any protocol but T=0, the check byte TCK. The
// library delivers whatever the reader sent; the hosts built on it (the
// client, the PC/SC driver) take a power-up as done only when its answer is
// one, so that a line out of step never passes another command's reply off
// as the card's answer.
#ifndef VUROVOD_ISO7816_ATR_H
#define VUROVOD_ISO7816_ATR_H

#include <cstddef>

namespace iso7816 {

enum class AtrProblem {
    None,
    TooShort,     // fewer than TS and T0
    NotTs,        // TS is neither 3B (direct) nor 3F (inverse convention)
    BytesMissing, // fewer bytes than T0 and the TDi announce
};

AtrProblem atrProblem(const unsigned char *atr, size_t length);

// The short name of a problem, as the shared table of cases writes it:
// "ok", "too-short", "not-ts", "bytes-missing".
const char *atrProblemName(AtrProblem problem);

// A sentence for people: "TS is 90, not 3B or 3F", ...; writes into text.
void describeAtrProblem(const unsigned char *atr, size_t length, char *text, size_t size);

} // namespace iso7816

#endif
