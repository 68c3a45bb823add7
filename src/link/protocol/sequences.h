// SPDX-License-Identifier: Apache-2.0
// The bytes around every exchange, each written as one string outside any
// frame: ESC % B right after the port is opened, ESC % A before it is closed,
// on every path.
#ifndef VUROVOD_LINK_SEQUENCES_H
#define VUROVOD_LINK_SEQUENCES_H

const char openingSequence[] = "\x1B%B";
const char closingSequence[] = "\x1B%A";

#endif
