// SPDX-License-Identifier: Apache-2.0
// The English meanings of status words and result codes, beside the
// library's Chinese texts.
#ifndef VUROVOD_TOOLS_CLIENT_MEANINGS_H
#define VUROVOD_TOOLS_CLIENT_MEANINGS_H

#include <string>

// What a status word means: the reader's own table first, then ISO/IEC 7816-4.
std::string statusWordMeaning(unsigned char sw1, unsigned char sw2);

// The result code the library gives for a status word: 0 for 9000, the code
// of its row in the reader's table, or -10 for a word the table does not list.
int statusWordResult(unsigned char sw1, unsigned char sw2);

// The library's GB2312 text for a status word other than 90 00, as its status
// message gives it after such a reply: "[6A82]" and the text of its table row.
std::string statusWordLibraryText(unsigned char sw1, unsigned char sw2);

// What a result code means when it is shown on its own (vurovod error CODE):
// the meaning the Python package's result_meaning gives it, then for the
// codes that stand for a status word which status words give them.
std::string resultMeaning(int code);

#endif
