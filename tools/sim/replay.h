// SPDX-License-Identifier: Apache-2.0
// A recorded session answered again (--replay TRACE): each command frame is
// answered as the library's trace says the reader answered it, so that a
// problem met in the field can be replayed on a desk.
#ifndef VUROVOD_SIM_REPLAY_H
#define VUROVOD_SIM_REPLAY_H

#include <string>
#include <vector>

namespace sim {

struct RecordedExchange {
    std::string command; // the frame's text between STX and ETX; '*' matches anything
    bool answered = false;
    std::string reply; // the bytes the reader sent, STX to ETX
};

struct Replay {
    std::string path;
    std::vector<RecordedExchange> exchanges;
    size_t next = 0; // where the search for the next command begins
};

// Reads the trace at path; false, with the reason, when it cannot be read or
// holds no exchange.
bool loadReplay(const std::string &path, Replay *replay, std::string *error);

// The recorded answer to a command frame's text: the first exchange from the
// last one answered on (then from the start) whose command it is. True with
// the reply's bytes, empty where the reader was silent; false where the
// recording holds no such command.
bool recordedAnswer(Replay *replay, const std::string &command, std::string *reply);

} // namespace sim

#endif
