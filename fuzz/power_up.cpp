// SPDX-License-Identifier: Apache-2.0
// Power-up (and power-down) with arbitrary reader bytes, through the real
// exports. Input: flags, slot (two bytes, low first), then the reader's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vurovod.h"

using harness::check;

namespace {

// Makes one power-up or power-down call per input and compares everything it leaves behind with a
// model of the reply: result, frame sent, trace and status message, plus the output buffers for
// power-up. The model and the old status message are taken before the call, because the checks
// afterwards need both. The flags byte picks the call and is also handed to the scripted reader
// and the model.
const uint8_t powerDownInstead = 0x08;
// Far above the 253 data bytes a reply can carry, so finding it unchanged after a failure shows
// that atrLen was not written.
const uint32_t lengthSentinel = 0xA5A5A5A5u;

void powerUp(uint8_t flags, int slot, harness::Input reply) {
    const harness::ReplyModel model = harness::modelReply(flags, reply);
    const std::string before = harness::statusMessage();

    // Exactly the documented sizes, so that ASan sees one byte too many.
    unsigned char *atr = static_cast<unsigned char *>(std::malloc(harness::atrSize));
    uint32_t *atrLen = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
    std::memset(atr, harness::sentinel, harness::atrSize);
    *atrLen = lengthSentinel;

    const int result = vuroVodPowerUp(slot, atr, atrLen, "COM1");

    harness::checkResult(result, model);
    // The slot is two bytes wide in the input but one in the frame: 0x0102 must go out as 02.
    const uint8_t data[1] = {static_cast<uint8_t>(slot)};
    const std::string frame = harness::commandFrame(0xE1, data, 1);
    harness::checkExchange(frame, flags, result);
    harness::checkTrace(harness::expectedTrace(frame, false, model));
    harness::checkStatusMessage(before, result, model);
    if (model.failure != 0) {
        check(harness::untouched(atr, harness::atrSize), "a failed power-up wrote into atr");
        check(*atrLen == lengthSentinel, "a failed power-up wrote atrLen");
    } else {
        check(*atrLen == model.dataLength && *atrLen <= VUROVOD_MAX_RESPONSE,
              "atrLen must be LEN - 2");
        unsigned char expected[harness::atrSize];
        std::memcpy(expected, model.data, model.dataLength);
        expected[model.dataLength] = '\0';
        // Only result 0 gets this change; a nonzero status code leaves the data as received. A
        // reply of the single byte 18 has its NUL replaced by 02, and the comparison of dataLength
        // + 1 = 2 bytes covers that.
        if (result == 0 && expected[0] == 0x18)
            expected[1] = 0x02;
        check(std::memcmp(atr, expected, model.dataLength + 1) == 0,
              "atr must hold the reply data and a NUL");
    }
    std::free(atrLen);
    std::free(atr);
}

void powerDown(uint8_t flags, int slot, harness::Input reply) {
    const harness::ReplyModel model = harness::modelReply(flags, reply);
    const std::string before = harness::statusMessage();
    const int result = vuroVodPowerDown(slot, "COM1");
    harness::checkResult(result, model);
    const uint8_t data[1] = {static_cast<uint8_t>(slot)};
    const std::string frame = harness::commandFrame(0xE2, data, 1);
    harness::checkExchange(frame, flags, result);
    harness::checkTrace(harness::expectedTrace(frame, false, model));
    harness::checkStatusMessage(before, result, model);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    harness::Input in{bytes, size};
    const uint8_t flags = harness::takeByte(in);
    const int slot = harness::takeInt16(in);
    harness::startRun();
    harness::scriptReader(flags, in);
    // The input 08 02 01 powers down slot 0x0102 with no reply bytes.
    if ((flags & powerDownInstead) != 0)
        powerDown(flags, slot, in);
    else
        powerUp(flags, slot, in);
    return 0;
}
