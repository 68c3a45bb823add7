// SPDX-License-Identifier: Apache-2.0
// The reader's bytes through the fake serial calls: how the port is scripted
// from an input, and what the recorded calls must show afterwards.
#include <algorithm>
#include <string>
#include <vector>

#include "fake_comm.h"
#include "harness.h"
#include "link/protocol/sequences.h"

namespace harness {

void scriptReader(uint8_t flags, Input reply) {
    fake::reset();
    if ((flags & portFails) != 0)
        fake::failOpen();
    if ((flags & readsFailAtEnd) != 0)
        fake::whenScriptEnds(fake::Read::Fail);
    if ((flags & firstCloseFails) != 0)
        fake::closeResults({FALSE});
    fake::queueBytes(std::string(reinterpret_cast<const char *>(reply.data), reply.size));
}

void checkExchange(const std::string &frame, uint8_t flags, int result) {
    check(fake::written() == openingSequence + frame + closingSequence,
          "the wire must carry the opening sequence, the frame and the closing sequence");
    // Walks the recorded calls in place: a list of names per input would
    // cost more than the exchange.
    const std::vector<fake::Call> &calls = fake::calls();
    const auto named = [](const char *name) {
        return [name](const fake::Call &call) { return call.name == name; };
    };
    check(!calls.empty() && calls.front().name == "CreateFileA", "the port is opened first");
    check(std::count_if(calls.begin(), calls.end(), named("CreateFileA")) == 1,
          "the port is opened once");
    const auto firstClose = std::find_if(calls.begin(), calls.end(), named("CloseHandle"));
    check(firstClose != calls.end(), "the port is closed");
    check(std::all_of(firstClose, calls.end(), named("CloseHandle")),
          "nothing touches the port after it is closed");
    const bool closedAgain =
        result == 0 && (flags & firstCloseFails) != 0 && (flags & portFails) == 0;
    const long closes = std::distance(firstClose, calls.end());
    check(closes == (closedAgain ? 2 : 1),
          "one close, and a second one only after a failed close on success");
}

bool portUntouched() {
    return fake::calls().empty();
}

} // namespace harness
