// SPDX-License-Identifier: Apache-2.0
// A card command with arbitrary header, Lc, command data and reader bytes,
// through the real export over the fake serial calls. Input: flags, the card
// command (harness.h, CardCommand), then the reader's bytes.
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    harness::Input in{bytes, size};
    const uint8_t flags = harness::takeByte(in);
    const harness::CardCommand command = harness::takeCardCommand(in);

    harness::startRun();
    harness::scriptReader(flags, in);
    const harness::ReplyModel model = harness::modelReply(flags, in);
    const int result = harness::callCardCommand(command, "COM1", model);
    harness::checkExchange(harness::cardCommandFrame(command), flags, result);
    return 0;
}
