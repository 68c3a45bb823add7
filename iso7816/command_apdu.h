// SPDX-License-Identifier: Apache-2.0
// Command APDUs of ISO/IEC 7816-4, short and extended, taken apart: the one
// reading of an APDU that the client, the PC/SC driver and (by the shared
// table of cases) the Python package share. Nothing here knows the reader:
// whether a command fits one frame is the transfer's business (transfer.h).
#ifndef VUROVOD_ISO7816_COMMAND_APDU_H
#define VUROVOD_ISO7816_COMMAND_APDU_H

#include <cstddef>

namespace iso7816 {

// The most command data an APDU carries (extended Lc), and the most response
// data it may ask for (extended Le 0000).
const size_t maxCommandData = 65535;
const size_t maxExpected = 65536;
// The longest command APDU: header, extended Lc, the data and extended Le.
const size_t maxApduLength = 4 + 3 + maxCommandData + 2;

enum class ApduProblem {
    None,
    TooShort,           // fewer than CLA INS P1 P2
    ShortLcMismatch,    // Lc 01..FF, but neither Lc nor Lc + 1 bytes follow it
    ExtendedCut,        // 00 opens an extended length, and only one byte follows it
    ExtendedLcZero,     // extended Lc 0000 with more bytes after it
    ExtendedLcMismatch, // extended Lc, but neither Lc nor Lc + 2 bytes follow it
};

// The four cases of ISO/IEC 7816-4, short (S) or extended (E).
enum class ApduCase { Case1, Case2S, Case3S, Case4S, Case2E, Case3E, Case4E };

struct Apdu {
    unsigned char cla;
    unsigned char ins;
    unsigned char p1;
    unsigned char p2;
    ApduCase apduCase;
    size_t nc;                 // command data bytes (Lc)
    const unsigned char *data; // nc bytes inside the APDU
    size_t ne;                 // response bytes asked for: 0 without Le, 256 for short Le 00,
                               // 65536 for extended Le 0000
};

inline bool isExtended(ApduCase apduCase) {
    return apduCase == ApduCase::Case2E || apduCase == ApduCase::Case3E ||
           apduCase == ApduCase::Case4E;
}

inline bool hasLe(ApduCase apduCase) {
    return apduCase == ApduCase::Case2S || apduCase == ApduCase::Case4S ||
           apduCase == ApduCase::Case2E || apduCase == ApduCase::Case4E;
}

// Reads an APDU of length bytes. Malformed shapes leave out untouched.
ApduProblem parseApdu(const unsigned char *apdu, size_t length, Apdu *out);

// The short names, as the shared table of cases writes them: "ok",
// "too-short", "short-lc-mismatch", "extended-cut", "extended-lc-zero",
// "extended-lc-mismatch"; and "1", "2s", "3s", "4s", "2e", "3e", "4e".
const char *apduProblemName(ApduProblem problem);
const char *apduCaseName(ApduCase apduCase);

// A sentence for people ("Lc is 2 but 3 bytes follow it; ..."); writes into text.
void describeApduProblem(const unsigned char *apdu, size_t length, char *text, size_t size);

} // namespace iso7816

#endif
