// SPDX-License-Identifier: Apache-2.0
#include "printers.h"

#include <cstdio>

#include "meanings.h"
#include "hex_text.h"
#include "json.h"
#include "text.h"

namespace {

// This test and wantsEnglish each rule out only the other language, so a setting that is neither
// of the two gives both texts.
bool wantsChinese(const Invocation &invocation) {
    return invocation.language != Language::English;
}

bool wantsEnglish(const Invocation &invocation) {
    return invocation.language != Language::Chinese;
}

// The status word is preferred because the result code says less: words the reader's table does
// not list all share -10.
std::string englishOf(const Outcome &outcome) {
    return outcome.hasStatus ? statusWordMeaning(outcome.status[0], outcome.status[1])
                             : resultMeaning(outcome.result);
}

// The data: on a terminal a long response as a hex dump with its text.
void printData(const Client &client, const Outcome &outcome) {
    const size_t n = outcome.data.size();
    if (n == 0)
        return;
    // Sixteen bytes still fit one line of hex. Output that does not go to a terminal stays on one
    // line whatever its length, which is easier for other programs to read. The dump ends its own
    // lines, so its format has no newline.
    if (client.terminal && n > 16)
        std::printf("data, %zu bytes:\n%s", n, formatHexDump(outcome.data.data(), n).c_str());
    else
        std::printf("data %s\n", formatHex(outcome.data.data(), n).c_str());
}

// "SW 6A82  result 231  [6A82]...  file not found": the status word first,
// the result code after it, then the texts.
void printStatus(const Client &client, const Outcome &outcome) {
    if (outcome.hasStatus)
        std::printf("SW %s  ", statusText(outcome).c_str());
    std::printf("result %d", outcome.result);
    // Success needs no explanation: the line ends after "result 0" in either language.
    if (outcome.result != 0) {
        const std::string chinese = libraryText(outcome.result);
        if (wantsChinese(client.invocation) && !chinese.empty())
            std::printf("  %s", chinese.c_str());
        if (wantsEnglish(client.invocation))
            std::printf("  %s", englishOf(outcome).c_str());
    }
    std::printf("\n");
}

// What a stopped call's JSON says in place of a result.
const char *stoppedName(Stop stop) {
    return stop == Stop::TimedOut ? "timeout" : "ctrl-c";
}

const char *stoppedMeaning(Stop stop) {
    return stop == Stop::TimedOut ? "no answer within the time-out" : "stopped by Ctrl-C";
}

void printJson(const Client &client, const Outcome &outcome, const ScriptEntry *entry, bool ok) {
    JsonObject json;
    json.text("command", outcome.command);
    if (entry != nullptr)
        json.number("line", entry->line);
    json.text("port", client.invocation.port).number("slot", client.invocation.slot);
    if (!outcome.sent.empty())
        json.text("apdu", outcome.sent);
    if (outcome.delivered)
        json.text("response", packedHex(outcome.data.data(), outcome.data.size()));
    else
        json.null("response");
    if (outcome.hasStatus)
        json.text("sw", statusText(outcome));
    else
        json.null("sw");
    const bool stopped = outcome.stopped != Stop::None;
    if (stopped)
        json.null("result");
    else
        json.number("result", outcome.result);
    // text and meaning are always there, "" where there is none to give.
    const bool chinese = wantsChinese(client.invocation) && outcome.result != 0 && !stopped;
    json.text("text", chinese ? libraryText(outcome.result) : std::string());
    const std::string english = stopped ? stoppedMeaning(outcome.stopped) : englishOf(outcome);
    json.text("meaning", wantsEnglish(client.invocation) ? english : std::string());
    if (stopped)
        json.text("stopped", stoppedName(outcome.stopped));
    if (entry != nullptr && entry->expected.given)
        json.text("expected", formatExpectedStatus(entry->expected));
    if (!outcome.problem.empty())
        json.text("problem", outcome.problem);
    json.boolean("ok", ok);
    std::printf("%s\n", json.line().c_str());
}

} // namespace

// Meaningful only when outcome.hasStatus is set, which callers check first; the digits are upper
// case without a space.
std::string statusText(const Outcome &outcome) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", outcome.status[0], outcome.status[1]);
    return text;
}

void report(const Client &client, const Outcome &outcome, const ScriptEntry *entry, bool ok) {
    if (client.invocation.json) {
        printJson(client, outcome, entry, ok);
        return;
    }
    // A stopped call has no result to show: the client has said on stderr
    // why it stopped it.
    if (outcome.stopped != Stop::None)
        return;
    printData(client, outcome);
    printStatus(client, outcome);
}

// vurovod error SW: the code the library gives for the status word, the text
// its status message holds after such a reply, and what the word means.
int explainStatusWord(const Invocation &invocation) {
    // An Outcome is filled in as if the word had come from a card, so that statusText and
    // englishOf serve here too. No port is touched.
    Outcome outcome;
    outcome.hasStatus = true;
    outcome.status[0] = invocation.statusWord[0];
    outcome.status[1] = invocation.statusWord[1];
    outcome.result = statusWordResult(outcome.status[0], outcome.status[1]);
    // statusWordLibraryText is meant for words other than 90 00, so result 0 must not reach it.
    // Its text is GB2312 and is converted before it is printed or put into JSON.
    const std::string chinese =
        outcome.result == 0 || !wantsChinese(invocation)
            ? std::string()
            : utf8FromGb2312(statusWordLibraryText(outcome.status[0], outcome.status[1]).c_str());
    const std::string english = wantsEnglish(invocation) ? englishOf(outcome) : std::string();
    if (invocation.json) {
        JsonObject json;
        json.text("command", "error").text("sw", statusText(outcome));
        json.number("result", outcome.result).text("text", chinese).text("meaning", english);
        std::printf("%s\n", json.line().c_str());
        return exitSuccess;
    }
    std::printf("SW %s  result %d", statusText(outcome).c_str(), outcome.result);
    // Chinese comes before English, as in printStatus; an empty text leaves no stray spaces.
    for (const std::string &text : {chinese, english}) {
        if (!text.empty())
            std::printf("  %s", text.c_str());
    }
    std::printf("\n");
    return exitSuccess;
}

int explainCode(const Invocation &invocation) {
    // A status word takes precedence, and invocation.code is then not looked at.
    if (invocation.statusWordGiven)
        return explainStatusWord(invocation);
    const int code = invocation.code;
    // The library's text for 0 is its closing row ("unknown error"); 0 is success.
    const std::string chinese =
        code == 0 || !wantsChinese(invocation) ? std::string() : libraryText(code);
    // Code 0 gets its English meaning even when only Chinese is wanted, because its Chinese text
    // was left empty above and the line would otherwise explain nothing.
    const std::string english = wantsEnglish(invocation) || code == 0 ? resultMeaning(code) : "";
    if (invocation.json) {
        JsonObject json;
        json.text("command", "error").number("result", code);
        json.text("text", chinese).text("meaning", english);
        std::printf("%s\n", json.line().c_str());
        return exitSuccess;
    }
    std::printf("result %d", code);
    for (const std::string &text : {chinese, english}) {
        if (!text.empty())
            std::printf("  %s", text.c_str());
    }
    std::printf("\n");
    return exitSuccess;
}
