// SPDX-License-Identifier: Apache-2.0
// Judging the status word of a valid reply.
#ifndef VUROVOD_STATUS_STATUS_H
#define VUROVOD_STATUS_STATUS_H

// Judges the last status word of this thread's exchange: 0 for 90 00 (the status message is kept),
// the table code (1..255) for a listed one, ERR_UNLISTED_STATUS for any other; in the last two
// cases the status message becomes "[SW1SW2]" and the row's text.
int evaluateStatusWord();

#endif
