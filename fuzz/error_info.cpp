// SPDX-License-Identifier: Apache-2.0
// zelkGetErrorInfo over arbitrary codes after arbitrary status words. Input:
// records of seven bytes: how a status word arrives (0: none, 1: judged
// directly, 2: carried by a valid power-up reply), SW1, SW2, and the code to
// ask about (four bytes, low first).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "reply_frames.h"
#include "library_state.h"
#include "status/status.h"
#include "vurovod.h"

using harness::check;

namespace {

bool isStatusWordCode(int code) {
    return code == ERR_UNLISTED_STATUS || code > 0;
}

// What the power-ups of one input must have left in the trace, read back
// once at the end of the input.
std::string traceOfInput;

// Judges a status word as a reply would bring it, and checks the code.
void receiveStatusWord(uint8_t how, uint8_t sw1, uint8_t sw2) {
    int result = 0;
    if (how == 1) {
        exchangeState.lastStatusWord[0] = sw1;
        exchangeState.lastStatusWord[1] = sw2;
        result = evaluateStatusWord();
    } else {
        const std::string reply = kit::replyFrame(sw1, sw2);
        const harness::Input in{reinterpret_cast<const uint8_t *>(reply.data()), reply.size()};
        harness::scriptReader(0, in);
        unsigned char atr[harness::atrSize];
        uint32_t atrLen = 0;
        result = vuroVodPowerUp(0, atr, &atrLen, "COM1");
        const uint8_t slot[1] = {0};
        traceOfInput += harness::expectedTrace(harness::commandFrame(0xE1, slot, 1), false,
                                               harness::modelReply(0, in));
    }
    harness::ReplyModel valid{};
    valid.sw1 = sw1;
    valid.sw2 = sw2;
    harness::checkResult(result, valid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    harness::startRun();
    traceOfInput.clear();
    std::string prefix = "[6A82]"; // left by startRun
    harness::Input in{bytes, size};
    while (in.size > 0) {
        const uint8_t how = harness::takeByte(in) % 3;
        const uint8_t sw1 = harness::takeByte(in);
        const uint8_t sw2 = harness::takeByte(in);
        uint32_t raw = 0;
        for (int shift = 0; shift < 32; shift += 8)
            raw |= static_cast<uint32_t>(harness::takeByte(in)) << shift;
        int code = 0;
        std::memcpy(&code, &raw, sizeof code);

        if (how != 0) {
            receiveStatusWord(how, sw1, sw2);
            if (!(sw1 == 0x90 && sw2 == 0x00)) {
                char word[8];
                std::snprintf(word, sizeof word, "[%02X%02X]", sw1, sw2);
                prefix = word;
            }
        }

        // Exactly the documented size, so that a 30th byte is an overrun.
        char *text = static_cast<char *>(std::malloc(harness::errorTextSize));
        std::memset(text, harness::sentinel, harness::errorTextSize);
        check(zelkGetErrorInfo(code, text) == code, "the code must come back unchanged");
        check(std::memchr(text, '\0', harness::errorTextSize) != nullptr,
              "the text must be NUL-terminated within 29 bytes");
        if (isStatusWordCode(code)) {
            check(std::strncmp(text, prefix.c_str(), prefix.size()) == 0,
                  "a status-word code must give the last status word's message");
        } else {
            char bracket[16];
            const int length = std::snprintf(bracket, sizeof bracket, "[%d]", code);
            check(std::strncmp(text, bracket, static_cast<size_t>(length)) == 0 &&
                      std::strlen(text) > static_cast<size_t>(length),
                  "any other code must give the code in brackets and a text");
        }
        std::free(text);
    }
    harness::checkTrace(traceOfInput);
    return 0;
}
