// SPDX-License-Identifier: Apache-2.0
#include "apdu.h"

#include "status/status_rows.h"
#include "vurovod.h"

namespace pcsc {

Reply replyOf(int result) {
    return VUROVOD_HAS_REPLY(result) ? Reply::Delivered : Reply::Failed;
}

namespace {

// Both rows are looked up by meaning at compile time, so a table without either wording stops the
// build at the assertion below, before a negative row can index the table.
constexpr int noCardRow = status_rows::rowMeaning(noCardMeaning);
constexpr int notPoweredRow = status_rows::rowMeaning(notPoweredMeaning);
static_assert(noCardRow >= 0 && notPoweredRow >= 0,
              "the reader's table lists its no-card and not-powered words");

} // namespace

const unsigned char readerSw1 = status_rows::rows[notPoweredRow].sw1;
const int noCardResult = status_rows::rows[noCardRow].code;

// Compares by meaning rather than by fixed bytes, so both 60 00 and 01 00 count.
bool saysNoCard(unsigned char sw1, unsigned char sw2) {
    return status_rows::means(sw1, sw2, noCardMeaning);
}

bool saysNotPowered(unsigned char sw1, unsigned char sw2) {
    return status_rows::means(sw1, sw2, notPoweredMeaning);
}

} // namespace pcsc
