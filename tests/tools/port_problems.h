// SPDX-License-Identifier: Apache-2.0
// What the client says of a port it cannot use, from the table of cases that
// the Python package's tests read too (tests/cases/port_problems.txt).
#ifndef VUROVOD_TESTS_TOOLS_PORT_PROBLEMS_H
#define VUROVOD_TESTS_TOOLS_PORT_PROBLEMS_H

#include <fstream>
#include <map>
#include <set>
#include <string>

namespace portproblems {

// The client's messages, by case: the rows of both sides and of the client.
inline std::map<std::string, std::string> clientMessages() {
    std::map<std::string, std::string> messages;
    std::ifstream table(VUROVOD_PORT_PROBLEMS);
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t first = line.find('\t');
        const size_t second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string who = line.substr(first + 1, second - first - 1);
        if (who == "both" || who == "client")
            messages[line.substr(0, first)] = line.substr(second + 1);
    }
    return messages;
}

inline std::set<std::string> clientCases() {
    std::set<std::string> names;
    for (const auto &[name, message] : clientMessages())
        names.insert(name);
    return names;
}

// The client's message for the case, each {mark} of fills replaced by its
// value ({port}, {group}, {holder}, {openers}); "(no such case)" when the
// table has none.
inline std::string message(const std::string &name,
                           const std::map<std::string, std::string> &fills) {
    const std::map<std::string, std::string> messages = clientMessages();
    const auto found = messages.find(name);
    if (found == messages.end())
        return "(no such case: " + name + ")";
    std::string text = found->second;
    for (const auto &[mark, value] : fills) {
        const std::string placed = "{" + mark + "}";
        for (size_t at = text.find(placed); at != std::string::npos;
             at = text.find(placed, at + value.size()))
            text.replace(at, placed.size(), value);
    }
    return text;
}

} // namespace portproblems

#endif
