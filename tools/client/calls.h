// SPDX-License-Identifier: Apache-2.0
// The client's calls of the library and what each one gave.
#ifndef VUROVOD_TOOLS_CLIENT_CALLS_H
#define VUROVOD_TOOLS_CLIENT_CALLS_H

#include <string>
#include <vector>

#include "apdu_text.h"
#include "bounded.h"
#include "command_line.h"

// What one call of the library gave.
struct Outcome {
    const char *command = ""; // "power-up", "power-down", "apdu"
    std::string sent;         // the APDU, for apdu
    int result = 0;
    bool delivered = false; // the reply passed its checks: data and status word
    std::vector<unsigned char> data;
    bool hasStatus = false;
    unsigned char status[2] = {0, 0};
    // Why a call the library counted a success is none: a power-up whose
    // answer is no answer to reset. Empty otherwise.
    std::string problem;
    // The call was stopped before it ended: at the deadline of --timeout, or
    // by Ctrl-C in a session. Nothing was delivered, and result means nothing.
    Stop stopped = Stop::None;
};

// The call did what it was asked: result 0, and nothing wrong with its answer.
bool succeeded(const Outcome &outcome);

// What to do about a card command the reader refused as "card not powered" (SW
// 60 06) when this run has not powered the card up: empty otherwise.
std::string notPoweredHint(const Outcome &outcome, const std::string &port);

struct Client {
    const Invocation &invocation;
    std::string port; // as the library is given it
    bool terminal;    // standard output is a terminal
    // A session typed at a terminal: Ctrl-C stops the exchange under way,
    // not the client.
    bool session = false;
};

// Looks at the port before the first call: false, with the reason on
// stderr, when it cannot be used or, unless --force, when other programs have
// it open.
bool portUsable(const Invocation &invocation);

// The library's text for a result code, in UTF-8: for the result of the last
// call, the text that call left (also when it ran in a child process).
std::string libraryText(int result);

// The APDU as the user typed it, CLA INS P1 P2 [Lc data] [Le], for the echo
// and the JSON; the library is given an Le of 0 where there was none.
std::vector<unsigned char> apduBytes(const Apdu &apdu);

Outcome powerUp(const Client &client);
Outcome powerDown(const Client &client);
Outcome sendApdu(const Client &client, const Apdu &apdu);

#endif
