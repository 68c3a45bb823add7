// SPDX-License-Identifier: Apache-2.0
#include "command_apdu.h"

#include <cstdio>

namespace iso7816 {

namespace {

// Splits a command APDU into header, data and expected length, and turns a refused shape into a
// name or a sentence. parseApdu copies the four header bytes into a local Apdu and gives what
// follows to parseBody, which picks the case from the number of bytes and the first of them,
// passing extended forms to parseExtended. The caller's Apdu is written only on success, and its
// data pointer points into the caller's bytes, so these must outlive it. describeApduProblem
// parses again to learn the verdict, then recomputes the counts it prints.
const size_t headerLength = 4; // CLA INS P1 P2
// After the header: B1 is Lc or Le (short) or 00 opening an extended length.
const size_t b1At = headerLength;

struct ProblemName {
    ApduProblem problem;
    const char *name;
};

// A new ApduProblem needs a row here, or apduProblemName gives "?" for it.
const ProblemName problemNames[] = {
    {ApduProblem::None, "ok"},
    {ApduProblem::TooShort, "too-short"},
    {ApduProblem::ShortLcMismatch, "short-lc-mismatch"},
    {ApduProblem::ExtendedCut, "extended-cut"},
    {ApduProblem::ExtendedLcZero, "extended-lc-zero"},
    {ApduProblem::ExtendedLcMismatch, "extended-lc-mismatch"},
};

struct CaseName {
    ApduCase apduCase;
    const char *name;
};

const CaseName caseNames[] = {
    {ApduCase::Case1, "1"},   {ApduCase::Case2S, "2s"}, {ApduCase::Case3S, "3s"},
    {ApduCase::Case4S, "4s"}, {ApduCase::Case2E, "2e"}, {ApduCase::Case3E, "3e"},
    {ApduCase::Case4E, "4e"},
};

// Reads high byte first: 01 00 gives 256. Both bytes must be readable, so callers check the length
// beforehand.
size_t twoBytes(const unsigned char *at) {
    return static_cast<size_t>(at[0]) << 8 | at[1];
}

// A short Le of 00 asks for 256 bytes, an extended one of 0000 for 65536.
size_t shortNe(unsigned char le) {
    return le == 0 ? 256 : le;
}

size_t extendedNe(const unsigned char *at) {
    const size_t le = twoBytes(at);
    return le == 0 ? maxExpected : le;
}

// The body (what follows the header) of an extended APDU: 00 and then Le
// (case 2E), or Lc, the data and optionally Le (cases 3E and 4E).
ApduProblem parseExtended(const unsigned char *body, size_t n, Apdu *apdu) {
    if (n < 3)
        return ApduProblem::ExtendedCut;
    // Exactly two bytes after the 00 can only be Le: body 00 01 00 is case 2E with ne 256.
    if (n == 3) {
        apdu->apduCase = ApduCase::Case2E;
        apdu->ne = extendedNe(body + 1);
        return ApduProblem::None;
    }
    const size_t lc = twoBytes(body + 1);
    if (lc == 0)
        return ApduProblem::ExtendedLcZero;
    // A length between the two, 4 + lc, is refused too, as an extended Le takes two bytes. Body 00
    // 00 01 AA 00 00 has lc 1 and n 6 = 5 + lc, so it is case 4E with ne 65536.
    if (n != 3 + lc && n != 5 + lc)
        return ApduProblem::ExtendedLcMismatch;
    apdu->nc = lc;
    apdu->data = body + 3;
    apdu->apduCase = n == 3 + lc ? ApduCase::Case3E : ApduCase::Case4E;
    if (n == 5 + lc)
        apdu->ne = extendedNe(body + 3 + lc);
    return ApduProblem::None;
}

ApduProblem parseBody(const unsigned char *body, size_t n, Apdu *apdu) {
    if (n == 0)
        return ApduProblem::None; // case 1
    // Must come before the test for 00: a lone 00 is a short Le asking for 256 bytes, not the
    // start of an extended length.
    if (n == 1) {
        apdu->apduCase = ApduCase::Case2S;
        apdu->ne = shortNe(body[0]);
        return ApduProblem::None;
    }
    // A 00 followed by more bytes is no short Lc (short Lc is 01 to FF).
    if (body[0] == 0)
        return parseExtended(body, n, apdu);
    const size_t lc = body[0];
    // Body 02 AA BB 00 has lc 2 and n 4 = 2 + lc, so it is case 4S with ne 256.
    if (n != 1 + lc && n != 2 + lc)
        return ApduProblem::ShortLcMismatch;
    apdu->nc = lc;
    apdu->data = body + 1;
    apdu->apduCase = n == 1 + lc ? ApduCase::Case3S : ApduCase::Case4S;
    if (n == 2 + lc)
        apdu->ne = shortNe(body[n - 1]);
    return ApduProblem::None;
}

const char *plural(size_t count, const char *one, const char *more) {
    return count == 1 ? one : more;
}

} // namespace

ApduProblem parseApdu(const unsigned char *apdu, size_t length, Apdu *out) {
    if (length < headerLength)
        return ApduProblem::TooShort;
    // These defaults already describe case 1; parseBody changes only what the body adds, so ne
    // stays 0 in cases without Le.
    Apdu parsed{apdu[0], apdu[1], apdu[2], apdu[3], ApduCase::Case1, 0, nullptr, 0};
    const ApduProblem problem = parseBody(apdu + b1At, length - headerLength, &parsed);
    if (problem == ApduProblem::None)
        *out = parsed;
    return problem;
}

const char *apduProblemName(ApduProblem problem) {
    for (const ProblemName &row : problemNames) {
        if (row.problem == problem)
            return row.name;
    }
    return "?";
}

const char *apduCaseName(ApduCase apduCase) {
    for (const CaseName &row : caseNames) {
        if (row.apduCase == apduCase)
            return row.name;
    }
    return "?";
}

void describeApduProblem(const unsigned char *apdu, size_t length, char *text, size_t size) {
    Apdu parsed;
    // Counts the bytes after B1; the guard keeps the unsigned subtraction from wrapping when there
    // is no body.
    const size_t n = length > headerLength ? length - headerLength - 1 : 0;
    // There is no default, so a new ApduProblem needs its own case or text is left unwritten.
    switch (parseApdu(apdu, length, &parsed)) {
    case ApduProblem::None:
        std::snprintf(text, size, "a well-formed APDU");
        return;
    case ApduProblem::TooShort:
        std::snprintf(text, size, "%zu %s; an APDU needs at least CLA INS P1 P2", length,
                      plural(length, "byte", "bytes"));
        return;
    case ApduProblem::ShortLcMismatch:
        std::snprintf(text, size,
                      "Lc is %u but %zu %s it; expected %u data bytes, then an optional Le",
                      apdu[b1At], n, plural(n, "byte follows", "bytes follow"), apdu[b1At]);
        return;
    case ApduProblem::ExtendedCut:
        std::snprintf(text, size,
                      "00 after the header opens an extended length, but only %zu %s it "
                      "(an extended Le takes 2)",
                      n, plural(n, "byte follows", "bytes follow"));
        return;
    case ApduProblem::ExtendedLcZero:
        // Takes off the two Lc bytes. This verdict needs a body of at least four bytes, so n is at
        // least 3 and cannot wrap.
        std::snprintf(text, size, "the extended Lc is 0000 but %zu bytes follow it", n - 2);
        return;
    case ApduProblem::ExtendedLcMismatch: {
        const size_t lc = twoBytes(apdu + b1At + 1);
        std::snprintf(text, size,
                      "the extended Lc is %zu but %zu %s it; expected %zu data bytes, then an "
                      "optional two-byte Le",
                      lc, n - 2, plural(n - 2, "byte follows", "bytes follow"), lc);
        return;
    }
    }
}

} // namespace iso7816
