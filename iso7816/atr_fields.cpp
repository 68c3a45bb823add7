// SPDX-License-Identifier: Apache-2.0
#include "atr_fields.h"

#include <cstdarg>
#include <cstdio>

namespace iso7816 {

namespace {

// TA1's high nibble: Fi and the maximum clock in kHz; 0 where reserved.
const unsigned fiTable[16] = {372, 372, 558, 744,  1116, 1488, 1860, 0,
                              0,   512, 768, 1024, 1536, 2048, 0,    0};
// Shares its index with fiTable: TA1 = 95 picks entry 9 in both, Fi 512 and 5000 kHz. Rows must
// change together, since describeTa1 tests only Fi for 0 and then prints the clock without a test
// of its own.
const unsigned fmaxTable[16] = {4000, 5000, 6000, 8000,  12000, 16000, 20000, 0,
                                0,    5000, 7500, 10000, 15000, 20000, 0,     0};
// TA1's low nibble: Di; 0 where reserved.
const unsigned diTable[16] = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

const unsigned char globalProtocol = 15; // T=15: global interface bytes, not a protocol

// The four interface bytes in the order they come, with their letters.
const InterfaceByte interfaceOrder[4] = {TA, TB, TC, TD};
// Runs parallel to interfaceOrder; index 3 is also where readAtrFields and describeAtr look for TD
// in a group's value array, so the order cannot change alone.
const char interfaceLetter[4] = {'A', 'B', 'C', 'D'};

// The tags of COMPACT-TLV objects in the historical bytes.
const char *compactTlvName(unsigned tag) {
    // A null entry is a tag without a name here; describeCompactTlv then prints the tag's number
    // instead.
    static const char *const names[16] = {nullptr,
                                          "country code",
                                          "issuer identification number",
                                          "card service data",
                                          "initial access data",
                                          "card issuer's data",
                                          "pre-issuing data",
                                          "card capabilities",
                                          "status indicator",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          "application identifier"};
    return names[tag & 0x0F];
}

// A text being written into a caller's buffer, never past its end.
struct Text {
    // Start of the caller's buffer; it never advances, the write position is at + used.
    char *at;
    size_t size;
    // Characters written so far, not counting the NUL. With a size above 0 it stays at most size -
    // 1, so the NUL always has a place.
    size_t used;
};

// MinGW-w64's C++ headers give the C99 printf (%zu), whose checks are
// gnu_printf's; GCC would check a plain printf attribute as Microsoft's there.
#ifdef __MINGW_PRINTF_FORMAT
#define VUROVOD_ATR_PRINTF __MINGW_PRINTF_FORMAT
#else
#define VUROVOD_ATR_PRINTF printf
#endif
// The attribute sits on a separate declaration because GCC does not accept it after the declarator
// of a definition. 2 and 3 are the positions of the format and of its first argument.
void add(Text &text, const char *format, ...) __attribute__((format(VUROVOD_ATR_PRINTF, 2, 3)));

// Appends formatted text and, once the buffer is full, does nothing, so callers chain calls
// without checking for room. A text that does not fit is cut, not dropped.
void add(Text &text, const char *format, ...) {
    // Written as a sum because size - 1 would wrap for a size of 0. Past this test at least one
    // character and the NUL fit.
    if (text.used + 1 >= text.size)
        return;
    va_list arguments;
    va_start(arguments, format);
    const int written =
        std::vsnprintf(text.at + text.used, text.size - text.used, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    const size_t room = text.size - text.used - 1;
    // vsnprintf returns the length it wanted, not what it wrote, so the count is capped. With size
    // 10 and used 6 the room is 3: a text of 5 stores 3 characters, used becomes 9, and the next
    // call returns at once.
    text.used += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room;
}

// Writes the bytes as hex pairs with spaces between them and none at the ends; a count of 0 writes
// nothing and reads nothing.
void addBytes(Text &text, const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        add(text, i == 0 ? "%02X" : " %02X", bytes[i]);
}

// What a TD byte says: its protocol and the bytes of the next group.
void describeTd(Text &text, unsigned char td, size_t nextGroup) {
    // The low nibble is the protocol, the high nibble the presence bits of the next group. TD1 =
    // 81 gives "protocol T=1; then TD2".
    add(text, "protocol T=%u", td & 0x0F);
    if ((td & 0x0F) == globalProtocol)
        add(text, " (global interface bytes)");
    if ((td >> 4) == 0) {
        add(text, "; no further interface bytes");
        return;
    }
    add(text, "; then");
    for (int b = 0; b < 4; ++b)
        if (((td >> 4) & interfaceOrder[b]) != 0)
            add(text, " T%c%zu", interfaceLetter[b], nextGroup);
}

// A zero from either table means a reserved nibble, which is printed raw; the clocks per etu are
// then left out, which also keeps the division from a zero Di.
void describeTa1(Text &text, unsigned char ta) {
    const unsigned fi = clockRateFactor(ta);
    const unsigned di = baudRateFactor(ta);
    if (fi != 0)
        add(text, "Fi = %u, f max %u.%u MHz", fi, maxClockKilohertz(ta) / 1000,
            maxClockKilohertz(ta) % 1000 / 100);
    else
        add(text, "Fi reserved (%X)", ta >> 4);
    if (di != 0)
        add(text, ", Di = %u", di);
    else
        add(text, ", Di reserved (%X)", ta & 0x0F);
    if (fi != 0 && di != 0) {
        // Fi/Di clocks an etu, to three decimals, cut rather than rounded.
        add(text, " (%u", fi / di);
        // Remainder scaled to thousandths. TA1 = 15 is Fi 372 and Di 16: 23, remainder 4, 4000 /
        // 16 = 250.
        unsigned thousandths = fi % di * 1000 / di;
        if (thousandths != 0) {
            int digits = 3;
            // Drops trailing zeros and narrows the width to match: 250 becomes 25 in 2 digits,
            // ".25". The test for nonzero above is needed, as zero would never leave this loop.
            for (; thousandths % 10 == 0; thousandths /= 10)
                --digits;
            // Zero padding keeps leading zeros of the fraction: TA1 = 67 is 1860 / 64, remainder
            // 4, thousandths 62, printed as 29.062 and not 29.62.
            add(text, ".%0*u", digits, thousandths);
        }
        add(text, " clocks an etu)");
    }
}

// The top two bits choose the clock stop text and the low three bits the classes; the bits between
// are not shown. C7 reads as "no preference" with classes A, B and C.
void describeClassesAndClockStop(Text &text, unsigned char ta) {
    static const char *const clockStop[4] = {"not supported", "state L", "state H",
                                             "no preference"};
    add(text, "clock stop %s; classes", clockStop[ta >> 6]);
    const char *const classes[3] = {"A (5 V)", "B (3 V)", "C (1.8 V)"};
    bool any = false;
    for (int c = 0; c < 3; ++c)
        if ((ta & (1u << c)) != 0) {
            add(text, "%s %s", any ? "," : "", classes[c]);
            any = true;
        }
    if (!any)
        add(text, " none named");
}

// What one interface byte sets, by its group and the protocol it speaks of.
void describeInterfaceByte(Text &text, size_t group, int which, const InterfaceGroup &g) {
    const unsigned char value = g.value[which];
    const InterfaceByte kind = interfaceOrder[which];
    if (kind == TD) {
        describeTd(text, value, group + 1);
        return;
    }
    if (group == 1) {
        if (kind == TA)
            describeTa1(text, value);
        else if (kind == TB)
            add(text, "programming voltage and current (no longer used)");
        else if (value == 0xFF)
            add(text, "extra guard time: the least (FF)");
        else
            add(text, "extra guard time N = %u etu", value);
        return;
    }
    if (group == 2) {
        if (kind == TA)
            add(text, "specific mode, protocol T=%u, %s, %s", value & 0x0F,
                (value & 0x80) != 0 ? "cannot be changed" : "can be changed",
                (value & 0x10) != 0 ? "Fi and Di implicit" : "Fi and Di of TA1");
        else if (kind == TB)
            add(text, "programming voltage (no longer used)");
        else
            add(text, "work waiting time integer WI = %u (T=0)", value);
        return;
    }
    // Reached only from group 3 on. In 3B 80 81 31 20 45, TD2 = 31 names T=1 and announces TA3 and
    // TB3: IFSC = 32, then BWI = 4 and CWI = 5.
    if (g.protocol == 1) {
        if (kind == TA)
            add(text, "IFSC = %u bytes (T=1)", value);
        else if (kind == TB)
            add(text, "BWI = %u, CWI = %u (T=1)", value >> 4, value & 0x0F);
        else
            add(text, "error detection code %s (T=1)", (value & 0x01) != 0 ? "CRC" : "LRC");
        return;
    }
    if (g.protocol == globalProtocol) {
        if (kind == TA)
            describeClassesAndClockStop(text, value);
        else if (kind == TB)
            add(text, "use of C6: %02X", value);
        else
            add(text, "global, reserved");
        return;
    }
    add(text, "specific to T=%u", g.protocol);
}

// The historical bytes' objects, after their category indicator.
void describeCompactTlv(Text &text, const unsigned char *bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        const unsigned tag = bytes[at] >> 4;
        const size_t length = bytes[at] & 0x0F;
        const char *name = compactTlvName(tag);
        add(text, "  %02X  ", bytes[at]);
        if (name != nullptr)
            add(text, "%s", name);
        else
            add(text, "tag %X", tag);
        // Steps over the header first, so that count - at is the number of data bytes left. It
        // also guarantees progress when an object's length is 0.
        ++at;
        const bool cut = length > count - at;
        const size_t present = cut ? count - at : length;
        if (cut)
            add(text, ": %zu bytes announced, %zu left", length, present);
        add(text, ":%s", present != 0 ? " " : "");
        addBytes(text, bytes + at, present);
        add(text, "\n");
        // A cut object has used up the remaining bytes, so there is no next header to read.
        if (cut)
            return;
        at += length;
    }
}

// count is what the answer really holds, announced what T0 promised; only count bounds the reads.
void describeHistorical(Text &text, const unsigned char *bytes, size_t count, size_t announced) {
    add(text, "historical bytes (%zu)", announced);
    if (count < announced)
        add(text, ", %zu present", count);
    // Must come before the category is read, since bytes[0] does not exist here.
    if (count == 0) {
        add(text, "\n");
        return;
    }
    add(text, ": ");
    addBytes(text, bytes, count);
    add(text, "\n");
    const unsigned char category = bytes[0];
    if (category == 0x00) {
        add(text, "  category 00: objects, then status LCS SW1 SW2 in the last three bytes\n");
        // The category byte and three status bytes make four; with fewer, count - 4 would wrap to
        // a huge length.
        if (count >= 4) {
            describeCompactTlv(text, bytes + 1, count - 4);
            add(text, "  status: LCS %02X, SW %02X%02X\n", bytes[count - 3], bytes[count - 2],
                bytes[count - 1]);
        }
    } else if (category == 0x10) {
        add(text, "  category 10: DIR data reference");
        if (count >= 2)
            add(text, " %02X", bytes[1]);
        add(text, "\n");
    } else if (category == 0x80) {
        add(text, "  category 80: objects\n");
        describeCompactTlv(text, bytes + 1, count - 1);
    } else if (category > 0x80 && category <= 0x8F) {
        add(text, "  category %02X: reserved\n", category);
    } else {
        add(text, "  category %02X: proprietary\n", category);
    }
}

} // namespace

// Shifting leaves 0 to 15, so any byte is a valid index. 0 comes back for a reserved value, and
// callers test for it before relying on the result.
unsigned clockRateFactor(unsigned char ta1) {
    return fiTable[ta1 >> 4];
}
unsigned maxClockKilohertz(unsigned char ta1) {
    return fmaxTable[ta1 >> 4];
}
unsigned baudRateFactor(unsigned char ta1) {
    return diTable[ta1 & 0x0F];
}

// Walks the answer once: each group's presence bits come from T0 or the previous TD, and at moves
// on for every byte found. A truncated answer still yields the fields before its end.
void readAtrFields(const unsigned char *atr, size_t length, AtrFields &fields) {
    fields = AtrFields{};
    fields.length = length;
    fields.problem = atrProblem(atr, length);
    // A merely incomplete answer goes on from here; without T0, or with an unknown TS, nothing
    // further is interpreted.
    if (length < 2 || fields.problem == AtrProblem::NotTs)
        return;
    fields.historicalAnnounced = atr[1] & 0x0F;
    unsigned y = atr[1] >> 4;
    unsigned char protocol = 0;
    bool checkByte = false;
    bool tdSeen = false;
    size_t at = 2;
    // The limit bounds the entries used in fields.groups, however long a chain of TD bytes the
    // answer holds.
    while (y != 0 && fields.groupCount < maxInterfaceGroups) {
        InterfaceGroup &group = fields.groups[fields.groupCount++];
        group.protocol = protocol;
        for (int b = 0; b < 4; ++b) {
            if ((y & interfaceOrder[b]) == 0)
                continue;
            // Historical bytes are placed at the end, leaving none to read, and the check byte is
            // judged from the TD bytes met so far. describeAtr finds the same gap through the
            // group's present bits and stops there.
            if (at >= length) { // the answer ends inside its interface bytes
                fields.historicalAt = length;
                fields.check = checkByte ? CheckByte::Missing : CheckByte::Absent;
                return;
            }
            group.present |= interfaceOrder[b];
            group.value[b] = atr[at++];
        }
        if ((group.present & TD) == 0)
            break;
        tdSeen = true;
        protocol = group.value[3] & 0x0F;
        // Stays set once any TD names something other than T=0, T=15 included, as announcedLength
        // in atr.cpp counts it.
        if (protocol != 0)
            checkByte = true;
        if (protocol != globalProtocol)
            fields.protocols |= 1u << protocol;
        y = group.value[3] >> 4;
    }
    // If the only TD names T=15, the mask stays empty instead, and describeAtr writes "none
    // named".
    if (!tdSeen)
        fields.protocols = 1u; // no TD1: T=0 alone
    fields.historicalAt = at;
    // Cannot wrap: at starts at 2 with length at least 2, and it passes a byte only after the test
    // against length.
    const size_t left = length - at;
    fields.historicalPresent =
        left < fields.historicalAnnounced ? left : fields.historicalAnnounced;
    at += fields.historicalPresent;
    if (checkByte) {
        if (at >= length) {
            fields.check = CheckByte::Missing;
        } else {
            unsigned char sum = 0;
            // Starts at T0, as TS is not covered, and includes TCK itself, so a correct answer
            // sums to 0. For 3B 80 01 81: 80 ^ 01 ^ 81 = 00.
            for (size_t i = 1; i <= at; ++i)
                sum = static_cast<unsigned char>(sum ^ atr[i]);
            fields.checkXor = sum;
            fields.check = sum == 0 ? CheckByte::Correct : CheckByte::Wrong;
            ++at;
        }
    }
    fields.extraBytes = length - (at < length ? at : length);
}

// Writes one line per byte or part, from readAtrFields' result. A malformed answer gets its
// problem first and then as much as can be read.
void describeAtr(const unsigned char *atr, size_t length, char *out, size_t size) {
    if (size == 0)
        return;
    // Leaves a valid empty string in the buffer before anything is added.
    out[0] = '\0';
    Text text{out, size, 0};
    AtrFields fields;
    readAtrFields(atr, length, fields);
    if (fields.problem != AtrProblem::None) {
        char why[128];
        describeAtrProblem(atr, length, why, sizeof why);
        add(text, "not an answer to reset: %s\n", why);
    }
    if (length == 0)
        return;
    if (atr[0] == 0x3B)
        add(text, "TS   3B  direct convention\n");
    else if (atr[0] == 0x3F)
        add(text, "TS   3F  inverse convention\n");
    else
        add(text, "TS   %02X  neither convention (3B direct, 3F inverse)\n", atr[0]);
    if (length < 2 || fields.problem == AtrProblem::NotTs)
        return;
    add(text, "T0   %02X  %zu historical byte%s", atr[1], fields.historicalAnnounced,
        fields.historicalAnnounced == 1 ? "" : "s");
    if ((atr[1] >> 4) != 0) {
        add(text, "; then");
        for (int b = 0; b < 4; ++b)
            if (((atr[1] >> 4) & interfaceOrder[b]) != 0)
                add(text, " T%c1", interfaceLetter[b]);
    }
    add(text, "\n");
    // Replays the announced bits beside the groups that were read, so a byte announced but not
    // present shows up as missing.
    unsigned y = atr[1] >> 4;
    for (size_t i = 0; i < fields.groupCount; ++i) {
        const InterfaceGroup &group = fields.groups[i];
        for (int b = 0; b < 4; ++b) {
            if ((y & interfaceOrder[b]) == 0)
                continue;
            char name[24];
            std::snprintf(name, sizeof name, "T%c%zu", interfaceLetter[b], i + 1);
            if ((group.present & interfaceOrder[b]) == 0) {
                add(text, "%-4s --  missing: the answer ends here\n", name);
                return;
            }
            add(text, "%-4s %02X  ", name, group.value[b]);
            describeInterfaceByte(text, i + 1, b, group);
            add(text, "\n");
        }
        y = (group.present & TD) != 0 ? group.value[3] >> 4 : 0;
    }
    describeHistorical(text, atr + fields.historicalAt, fields.historicalPresent,
                       fields.historicalAnnounced);
    // Used as an index only for Correct and Wrong, the two results readAtrFields gives when a byte
    // exists at this place.
    const size_t tckAt = fields.historicalAt + fields.historicalPresent;
    switch (fields.check) {
    case CheckByte::Absent:
        add(text, "TCK  absent, as only T=0 is offered\n");
        break;
    case CheckByte::Missing:
        add(text, "TCK  missing: a protocol other than T=0 is offered\n");
        break;
    case CheckByte::Correct:
        add(text, "TCK  %02X  correct\n", atr[tckAt]);
        break;
    case CheckByte::Wrong:
        add(text, "TCK  %02X  wrong: T0 to TCK give %02X, not 00\n", atr[tckAt], fields.checkXor);
        break;
    }
    if (fields.extraBytes != 0) {
        add(text, "after the answer, %zu byte%s: ", fields.extraBytes,
            fields.extraBytes == 1 ? "" : "s");
        // The extra bytes are the tail of the answer, so they are found by counting back from its
        // end.
        addBytes(text, atr + length - fields.extraBytes, fields.extraBytes);
        add(text, "\n");
    }
    add(text, "protocols");
    const char *separator = " ";
    // Stops at 14 because readAtrFields never puts T=15 in the mask.
    for (unsigned t = 0; t < 15; ++t)
        if ((fields.protocols & (1u << t)) != 0) {
            add(text, "%sT=%u", separator, t);
            separator = ", ";
        }
    add(text, "%s\n", fields.protocols == 0 ? " none named" : "");
}

} // namespace iso7816
