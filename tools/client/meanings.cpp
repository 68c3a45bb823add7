// SPDX-License-Identifier: Apache-2.0
#include "meanings.h"

#include <cstdio>

namespace {

// One row: SW1, SW2 with the bits of SW2 that must match (0xFF: all, 0x00:
// any), the result code the library gives for it (0: none, the word is not in
// the reader's table) and the meaning. A %u in the meaning stands for the
// bits of SW2 the mask leaves open. Searched in order: the reader's rows,
// then the ISO/IEC 7816-4 rows, exact words before ranges.
struct StatusWordMeaning {
    unsigned char sw1;
    unsigned char sw2;
    unsigned char sw2Mask;
    int code;
    const char *meaning;
};

// clang-format off
const StatusWordMeaning statusWordMeanings[] = {
    {0x90, 0x00, 0xFF, 0, "success"},
    // The reader's table.
    {0x01, 0x00, 0xFF, 0xFB, "no card inserted"},
    {0x60, 0x00, 0xFF, 0xFB, "no card inserted"},
    {0x60, 0x01, 0xFF, 0x03, "communication check error"},
    {0x60, 0x02, 0xFF, 0x01, "illegal instruction"},
    {0x60, 0x03, 0xFF, 0xA3, "unsupported instruction"},
    {0x60, 0x04, 0xFF, 0xA2, "invalid answer to reset"},
    {0x60, 0x05, 0xFF, 0xE2, "card reply timed out"},
    {0x60, 0x06, 0xFF, 0xE3, "card not powered"},
    {0x60, 0x07, 0xFF, 0xE7, "card has no application"},
    {0x60, 0x08, 0xFF, 0xE7, "communication format error"},
    {0x60, 0x09, 0xFF, 0xE7, "card number in the command does not match the card"},
    {0x60, 0x0A, 0xFF, 0xE7, "wrong transaction type"},
    {0x60, 0xFF, 0xFF, 0xE7, "PSAM card operation failed"},
    {0x62, 0x00, 0xFF, 0xE7, "no information given"},
    {0x62, 0x81, 0xFF, 0xE7, "returned data faulty"},
    {0x62, 0x82, 0xFF, 0xE7, "end of file reached"},
    {0x62, 0x83, 0xFF, 0xE7, "selected file invalidated"},
    {0x62, 0x84, 0xFF, 0xE7, "FCI does not match"},
    {0x63, 0xC0, 0xFF, 0xE7, "PIN locked"},
    {0x63, 0xC1, 0xFF, 0xE7, "one more try left"},
    {0x63, 0xC2, 0xFF, 0xE7, "two more tries left"},
    {0x63, 0x00, 0xFF, 0xE7, "authentication failed"},
    {0x64, 0x00, 0xFF, 0xE7, "state flag unchanged"},
    {0x65, 0x81, 0xFF, 0xE7, "EEPROM write failed"},
    {0x67, 0x00, 0xFF, 0xE7, "wrong length"},
    {0x68, 0x82, 0xFF, 0xE7, "secure messaging not supported"},
    {0x69, 0x00, 0xFF, 0xE7, "cannot be processed"},
    {0x69, 0x01, 0xFF, 0xE7, "command not accepted"},
    {0x69, 0x81, 0xFF, 0xE7, "command incompatible with the file"},
    {0x69, 0x82, 0xFF, 0xE7, "security status not satisfied"},
    {0x69, 0x83, 0xFF, 0xE7, "PIN locked"},
    {0x69, 0x84, 0xFF, 0xE7, "referenced data invalid"},
    {0x69, 0x85, 0xFF, 0xE7, "conditions of use not satisfied"},
    {0x69, 0x86, 0xFF, 0xE7, "command not allowed"},
    {0x69, 0x87, 0xFF, 0xE7, "secure messaging data missing"},
    {0x69, 0x88, 0xFF, 0xE7, "secure messaging data incorrect"},
    {0x6A, 0x80, 0xFF, 0xE7, "wrong parameters in the data field"},
    {0x6A, 0x81, 0xFF, 0xE7, "function not supported"},
    {0x6A, 0x82, 0xFF, 0xE7, "file not found"},
    {0x6A, 0x83, 0xFF, 0xE7, "record not found"},
    {0x6A, 0x84, 0xFF, 0xE7, "not enough space in the file"},
    {0x6A, 0x86, 0xFF, 0xE7, "wrong parameters P1 P2"},
    {0x6A, 0x88, 0xFF, 0xE7, "referenced data not found"},
    {0x6B, 0x00, 0xFF, 0xE7, "wrong parameters"},
    {0x6E, 0x00, 0xFF, 0xE7, "invalid CLA"},
    {0x6F, 0x00, 0xFF, 0xE7, "data invalid"},
    {0x93, 0x01, 0xFF, 0xE7, "insufficient amount"},
    {0x93, 0x02, 0xFF, 0xE7, "MAC invalid"},
    {0x93, 0x03, 0xFF, 0xE7, "application locked for good"},
    {0x94, 0x01, 0xFF, 0xE7, "insufficient amount"},
    {0x94, 0x02, 0xFF, 0xE7, "transaction counter at its maximum"},
    {0x94, 0x03, 0xFF, 0xE7, "key index not supported"},
    {0x94, 0x06, 0xFF, 0xE7, "MAC not available"},
    // ISO/IEC 7816-4, for what the reader's table does not list.
    {0x61, 0x00, 0x00, 0, "%u more response bytes are waiting; GET RESPONSE fetches them"},
    {0x62, 0x85, 0xFF, 0, "selected file in termination state"},
    {0x62, 0x86, 0xFF, 0, "no input data available from a sensor on the card"},
    {0x63, 0x81, 0xFF, 0, "file filled up by the last write"},
    {0x63, 0xC0, 0xF0, 0, "verification failed, %u tries left"},
    {0x64, 0x01, 0xFF, 0, "immediate response required by the card"},
    {0x65, 0x00, 0xFF, 0, "no information given, non-volatile memory changed"},
    {0x66, 0x00, 0x00, 0, "security-related issue"},
    {0x68, 0x81, 0xFF, 0, "logical channel not supported"},
    {0x68, 0x83, 0xFF, 0, "last command of the chain expected"},
    {0x68, 0x84, 0xFF, 0, "command chaining not supported"},
    {0x68, 0x00, 0xFF, 0, "functions in CLA not supported"},
    {0x69, 0x89, 0xFF, 0, "command not allowed: secure messaging (no further information)"},
    {0x6A, 0x85, 0xFF, 0, "Nc inconsistent with the TLV structure"},
    {0x6A, 0x87, 0xFF, 0, "Nc inconsistent with P1 P2"},
    {0x6A, 0x89, 0xFF, 0, "file already exists"},
    {0x6A, 0x8A, 0xFF, 0, "DF name already exists"},
    {0x6A, 0x00, 0xFF, 0, "wrong parameters P1 P2 (no further information)"},
    {0x6C, 0x00, 0x00, 0, "wrong Le field; %u bytes are available: send the command again with that Le"},
    {0x6D, 0x00, 0xFF, 0, "instruction code not supported or invalid"},
    {0x62, 0x00, 0x00, 0, "warning, non-volatile memory unchanged"},
    {0x63, 0x00, 0x00, 0, "warning, non-volatile memory changed"},
    {0x64, 0x00, 0x00, 0, "execution error, non-volatile memory unchanged"},
    {0x65, 0x00, 0x00, 0, "execution error, non-volatile memory changed"},
    {0x67, 0x00, 0x00, 0, "wrong length"},
    {0x68, 0x00, 0x00, 0, "functions in CLA not supported"},
    {0x69, 0x00, 0x00, 0, "command not allowed"},
    {0x6A, 0x00, 0x00, 0, "wrong parameters P1 P2"},
};
// clang-format on

// The result codes of the library's error-text table.
struct ResultMeaning {
    int code;
    const char *meaning;
};

// clang-format off
const ResultMeaning resultMeanings[] = {
    {0, "success"},
    {-2, "receiving data timed out"},
    {-3, "the reader broke off its reply (it sent EOT or NUL)"},
    {-11, "IC card packet checksum wrong"},
    {-12, "IC card packet format wrong"},
    {-101, "no configuration file"},
    {-102, "section missing from the configuration file"},
    {-103, "entry missing from the configuration file"},
    {-104, "configuration file content wrong"},
    {-201, "communication port opened twice"},
    {-202, "ioctl failed"},
    {-203, "opening the device file failed"},
    {-204, "wrong communication port number"},
    {-301, "reading basic information failed"},
    {-302, "reading cardholder information failed"},
    {-304, "reading a transaction record failed"},
    {-303, "wrong transaction type"},
    {-305, "card application serial number differs"},
    {-306, "issuer identifier differs"},
    {-307, "IC card expired"},
    {-308, "merchant number not supported"},
    {-401, "reading the magnetic stripe failed"},
    {-402, "reading track 2 failed"},
    {-403, "reading track 3 failed"},
    {-404, "no data to write to the stripe"},
    {-405, "writing the magnetic stripe failed"},
    {-1, "error..."},
};
// clang-format on

const int unlistedStatus = -10;

// How a code that stands for a status word is to be read.
std::string comesWithItsStatusWord(const char *which) {
    return std::string("; ") + which +
           " code comes with the status word that produced it, shown as SW XXXX before the code";
}

std::string statusWordText(const StatusWordMeaning &row) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X", row.sw1, row.sw2);
    return text;
}

} // namespace

std::string statusWordMeaning(unsigned char sw1, unsigned char sw2) {
    for (const StatusWordMeaning &row : statusWordMeanings) {
        if (row.sw1 != sw1 || (sw2 & row.sw2Mask) != row.sw2)
            continue;
        char text[128];
        std::snprintf(text, sizeof text, row.meaning, static_cast<unsigned>(sw2 & ~row.sw2Mask));
        return text;
    }
    return "unknown status word";
}

int statusWordResult(unsigned char sw1, unsigned char sw2) {
    if (sw1 == 0x90 && sw2 == 0x00)
        return 0;
    for (const StatusWordMeaning &row : statusWordMeanings) {
        if (row.code != 0 && row.sw1 == sw1 && row.sw2 == sw2)
            return row.code;
    }
    return unlistedStatus;
}

std::string resultMeaning(int code) {
    if (code == unlistedStatus)
        return "a status word the reader's table does not list" + comesWithItsStatusWord("this");
    if (code <= 0) {
        for (const ResultMeaning &row : resultMeanings) {
            if (row.code == code)
                return row.meaning;
        }
        return "unknown result code";
    }
    std::string words;
    std::string meaning;
    size_t rows = 0;
    for (const StatusWordMeaning &row : statusWordMeanings) {
        if (row.code != code)
            continue;
        words += (rows == 0 ? "" : " or ") + statusWordText(row);
        if (rows == 0)
            meaning = row.meaning;
        else if (meaning != row.meaning)
            meaning.clear();
        ++rows;
    }
    const std::string positive = comesWithItsStatusWord("a positive");
    if (rows == 0)
        return "no status word of the reader's table gives this code" + positive;
    if (!meaning.empty())
        return "SW " + words + ": " + meaning + positive;
    return "a listed status word other than 9000 (" + std::to_string(rows) + " give this code)" +
           positive;
}
