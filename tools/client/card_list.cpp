// SPDX-License-Identifier: Apache-2.0
#include "card_list.h"

#include <cstdlib>
#include <fstream>

namespace {

// Where pcsc-tools keep the list: the user's updated copy, then the package's.
std::vector<std::string> listPlaces() {
    std::vector<std::string> places;
    const char *home = std::getenv("HOME");
    // A HOME that is unset or relative is skipped: a relative one would make the list depend on
    // the directory the client is started in.
    if (home != nullptr && home[0] == '/')
        places.push_back(std::string(home) + "/.cache/smartcard_list.txt");
    places.push_back("/usr/share/pcsc/smartcard_list.txt");
    return places;
}

// An answer to reset starts with 3B or 3F, so a leading 3 tells an entry from the indented names
// and the other lines.
bool isAnswerLine(const std::string &line) {
    return !line.empty() && line[0] == '3';
}

} // namespace

// The first list that opens is the only one read: lists are not merged, even when the first turns
// out empty.
CardList readCardList() {
    CardList list;
    for (const std::string &place : listPlaces()) {
        std::ifstream file(place);
        if (!file)
            continue;
        list.path = place;
        for (std::string line; std::getline(file, line);) {
            // A list with CRLF line ends would otherwise keep the '\r', and no literal answer
            // would compare equal.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (isAnswerLine(line)) {
                CardEntry entry;
                entry.answer = line;
                entry.literal = line.find_first_not_of("0123456789ABCDEF ") == std::string::npos;
                if (!entry.literal) {
                    try {
                        entry.pattern = std::regex(line, std::regex::nosubs);
                    } catch (const std::regex_error &) {
                        // The entry is still stored, so that the names below it attach to it and
                        // not to the entry before.
                        entry.usable = false;
                    }
                }
                list.entries.push_back(std::move(entry));
            } else if (!line.empty() && line[0] == '\t' && !list.entries.empty()) {
                list.entries.back().names.push_back(line.substr(1));
            }
        }
        return list;
    }
    return list;
}

std::vector<std::string> cardNames(const CardList &list, const std::string &spacedAtr) {
    std::vector<std::string> names;
    for (const CardEntry &entry : list.entries) {
        // The whole answer must match, in upper-case hex with the list's spacing.
        const bool matches =
            entry.usable && (entry.literal ? entry.answer == spacedAtr
                                           : std::regex_match(spacedAtr, entry.pattern));
        if (matches)
            names.insert(names.end(), entry.names.begin(), entry.names.end());
    }
    return names;
}
