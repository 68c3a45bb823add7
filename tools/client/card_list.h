// SPDX-License-Identifier: Apache-2.0
// The names pcsc-tools' list of answers to reset gives a card, where the
// list is installed: the copy `pcsc_scan -u` keeps up to date in the user's
// cache first, else the system's.
#ifndef VUROVOD_TOOLS_CLIENT_CARD_LIST_H
#define VUROVOD_TOOLS_CLIENT_CARD_LIST_H

#include <regex>
#include <string>
#include <vector>

// One entry: an answer written as the list writes them ("3B 02 14 50"), or
// a regular expression over such answers, and the names that follow it.
struct CardEntry {
    std::string answer;
    bool literal = true;
    bool usable = true; // false for a pattern this reading cannot take: it matches nothing
    std::regex pattern;
    std::vector<std::string> names;
};

struct CardList {
    std::string path; // empty where no list is installed
    std::vector<CardEntry> entries;
};

CardList readCardList();

// The names of every entry that matches the answer, in the list's order.
std::vector<std::string> cardNames(const CardList &list, const std::string &spacedAtr);

#endif
