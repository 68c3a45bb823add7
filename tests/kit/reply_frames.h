// SPDX-License-Identifier: Apache-2.0
// The reader's side of the wire, written out independently of the library.
#ifndef VUROVOD_TESTS_KIT_REPLY_FRAMES_H
#define VUROVOD_TESTS_KIT_REPLY_FRAMES_H

#include <string>
#include <vector>

namespace kit {

using Bytes = std::vector<unsigned char>;

// Upper-case hex text of bytes, two characters each.
std::string hexText(const Bytes &bytes);

// The hex text of block followed by the check byte that makes its xor 0.
std::string checkedText(Bytes block);

// A reader's reply on the wire: STX, the hex text of LEN SW1 SW2 data CHK, ETX.
std::string replyFrame(unsigned char sw1, unsigned char sw2, const Bytes &data = Bytes());

// STX text ETX.
std::string framed(const std::string &text);

} // namespace kit

#endif
