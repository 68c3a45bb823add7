// The reader's side of the line, written out independently of the library:
// hex text and reply frames as the reader sends them, and the bytes the
// library puts around its frame.
#ifndef VUROVOD_TESTS_UNIT_READER_WIRE_H
#define VUROVOD_TESTS_UNIT_READER_WIRE_H

#include "support.h"

using testsupport::Bytes;
using testsupport::checkedText;
using testsupport::framed;
using testsupport::hexText;
using testsupport::replyFrame;

// What a power-up of slot 0 puts on the wire around its frame.
const char openingSequence[] = "\x1B%B";
const char closingSequence[] = "\x1B%A";
const char powerUpSlot0Frame[] = "\x02"
                                 "02E100E3"
                                 "\x03";

#endif
