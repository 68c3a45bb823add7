// SPDX-License-Identifier: Apache-2.0
// An answer to reset shown for people (`vurovod atr HEX`, `power-up -v`):
// its bytes decoded and the names pcsc-tools' list gives the card.
#ifndef VUROVOD_TOOLS_CLIENT_ATR_REPORT_H
#define VUROVOD_TOOLS_CLIENT_ATR_REPORT_H

#include <string>
#include <vector>

#include "card_list.h"

// The answer's report: a heading with the answer, a line for each of its
// bytes or groups of bytes, and its names from the list (or that the list
// does not know it) where a list is installed.
std::string atrReport(const std::vector<unsigned char> &atr, const CardList &list);

// The same as one JSON object on one line.
std::string atrJson(const std::vector<unsigned char> &atr, const CardList &list);

// `vurovod atr HEX...`: every answer's report, a blank line between; exit
// status 0 when each is an answer to reset, 1 otherwise.
int showAnswers(const std::vector<std::vector<unsigned char>> &answers, bool json);

#endif
