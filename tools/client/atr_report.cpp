// SPDX-License-Identifier: Apache-2.0
#include "atr_report.h"

#include <cstdio>

#include "atr.h"
#include "atr_fields.h"
#include "command_line.h"
#include "hex_text.h"
#include "json.h"
#include "terminal_text.h"

namespace {

// Turns answers to reset into a text report or a one-line JSON object and prints them. Both forms
// take their decoded lines from the same description, which the JSON splits into a list, and both
// look up card names by the formatHex spelling of the answer. The card list is read once and
// passed to each report; an empty path in it means that names are left out altogether. The exit
// status depends on the answers alone, not on whether the list knows them.
std::string description(const std::vector<unsigned char> &atr) {
    char text[iso7816::atrDescriptionSize];
    iso7816::describeAtr(atr.data(), atr.size(), text, sizeof text);
    return text;
}

const char *checkByteName(iso7816::CheckByte check) {
    switch (check) {
    case iso7816::CheckByte::Absent:
        return "absent";
    case iso7816::CheckByte::Correct:
        return "correct";
    case iso7816::CheckByte::Wrong:
        return "wrong";
    case iso7816::CheckByte::Missing:
        return "missing";
    }
    return "absent";
}

// A size above 1 means that something already follows the opening bracket, so the comma goes
// before every item but the first. No items give "[]".
std::string jsonList(const std::vector<std::string> &items) {
    std::string json = "[";
    for (const std::string &item : items)
        json += (json.size() > 1 ? "," : "") + jsonString(item);
    return json + "]";
}

// A final newline adds no empty item: "a\nb\n" gives "a" and "b". For a last line without a
// newline, end is npos and substr stops at the end of the text.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace

std::string atrReport(const std::vector<unsigned char> &atr, const CardList &list) {
    std::string report = "ATR  " + formatHex(atr.data(), atr.size()) + "\n" + description(atr);
    if (list.path.empty())
        return report;
    const std::vector<std::string> names = cardNames(list, formatHex(atr.data(), atr.size()));
    if (names.empty())
        return report + "not in " + list.path + "\n";
    report += "known in " + list.path + " as:\n";
    for (const std::string &name : names)
        report += "  " + escapedText(name) + "\n";
    return report;
}

std::string atrJson(const std::vector<unsigned char> &atr, const CardList &list) {
    iso7816::AtrFields fields;
    iso7816::readAtrFields(atr.data(), atr.size(), fields);
    std::vector<std::string> protocols;
    // Bit t of the mask stands for protocol T=t, so a mask of 3 lists T=0 and T=1. T=15 is left
    // out because it names no transmission protocol.
    for (unsigned t = 0; t < 15; ++t)
        if ((fields.protocols & (1u << t)) != 0)
            protocols.push_back("T=" + std::to_string(t));
    std::string json = "{\"atr\":" + jsonString(packedHex(atr.data(), atr.size()));
    json += ",\"verdict\":" +
            jsonString(iso7816::atrProblemName(iso7816::atrProblem(atr.data(), atr.size())));
    json += ",\"protocols\":" + jsonList(protocols);
    json += ",\"historical\":" +
            jsonString(packedHex(atr.data() + fields.historicalAt, fields.historicalPresent));
    json += ",\"tck\":" + jsonString(checkByteName(fields.check));
    json += ",\"decoded\":" + jsonList(linesOf(description(atr)));
    // Without a list both keys are absent, while an empty known_as says that the list was searched
    // and has no such card.
    if (!list.path.empty()) {
        json += ",\"card_list\":" + jsonString(list.path);
        json += ",\"known_as\":" + jsonList(cardNames(list, formatHex(atr.data(), atr.size())));
    }
    return json + "}";
}

int showAnswers(const std::vector<std::vector<unsigned char>> &answers, bool json) {
    const CardList list = readCardList();
    bool allAnswers = true;
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::vector<unsigned char> &atr = answers[i];
        if (json)
            std::printf("%s\n", atrJson(atr, list).c_str());
        else
            std::printf("%s%s", i == 0 ? "" : "\n", atrReport(atr, list).c_str());
        // Comes after the printing, so a bad answer is still shown and the ones after it are too;
        // one bad answer is enough for exitFailed.
        allAnswers =
            allAnswers && iso7816::atrProblem(atr.data(), atr.size()) == iso7816::AtrProblem::None;
    }
    return allAnswers ? exitSuccess : exitFailed;
}
