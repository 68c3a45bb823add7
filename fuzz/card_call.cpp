// SPDX-License-Identifier: Apache-2.0
// One card command through the real export, checked against the model of the
// reader's bytes; shared by the targets that send card commands.
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vurovod.h"

namespace harness {
namespace {

const unsigned char lengthSentinel = 0xA5;

} // namespace

// The order of these reads is the input layout, so changing it gives saved inputs another meaning.
CardCommand takeCardCommand(Input &in) {
    CardCommand command{};
    command.slot = takeInt16(in);
    command.cla = takeByte(in);
    command.ins = takeByte(in);
    command.p1 = takeByte(in);
    command.p2 = takeByte(in);
    command.lc = takeInt16(in);
    command.le = takeByte(in);
    // The data length is the low byte of Lc: 0x0103 gives 3 bytes and -1 gives 255, while lc
    // itself is passed on whole to the export.
    command.data.resize(static_cast<uint8_t>(command.lc));
    for (uint8_t &byte : command.data)
        byte = takeByte(in);
    return command;
}

// The frame the library is expected to send. Slot goes in as its low byte, and the length byte is
// the size of the data, not the 16-bit lc. Three data bytes make a body of 6 + 3 + 1 = 10 bytes,
// which commandFrame then wraps.
std::string cardCommandFrame(const CardCommand &command) {
    std::string sent;
    sent += static_cast<char>(command.slot);
    sent += static_cast<char>(command.cla);
    sent += static_cast<char>(command.ins);
    sent += static_cast<char>(command.p1);
    sent += static_cast<char>(command.p2);
    sent += static_cast<char>(command.data.size());
    sent.append(command.data.begin(), command.data.end());
    sent += static_cast<char>(command.le);
    return commandFrame(cardCommandByte, reinterpret_cast<const uint8_t *>(sent.data()),
                        sent.size());
}

int callCardCommand(const CardCommand &command, const char *port, const ReplyModel &model) {
    // Taken before the call, because checkStatusMessage compares the message afterwards with this
    // one.
    const std::string before = statusMessage();

    // The command data in a buffer of exactly Lc bytes: reading past it, or
    // reading it at all when Lc is 0, is an overrun ASan reports.
    const size_t dataLength = command.data.size();
    // malloc(0) may give a null pointer or one that must not be read; either way there is nothing
    // to copy, hence the test before memcpy.
    unsigned char *data = static_cast<unsigned char *>(std::malloc(dataLength));
    if (dataLength != 0)
        std::memcpy(data, command.data.data(), dataLength);
    // The outputs are separate heap blocks of exact size, so that ASan also sees a write past the
    // end of one of them.
    unsigned char *resp = static_cast<unsigned char *>(std::malloc(respSize));
    unsigned char *respLen = static_cast<unsigned char *>(std::malloc(1));
    unsigned char *status = static_cast<unsigned char *>(std::malloc(statusBlockSize));
    // Filled beforehand so that the checks below can tell bytes the export wrote from bytes it
    // left alone.
    std::memset(resp, sentinel, respSize);
    *respLen = lengthSentinel;
    std::memset(status, sentinel, statusBlockSize);

    const int result =
        vuroVodCommunication(command.slot, command.cla, command.ins, command.p1, command.p2,
                             command.lc, data, command.le, resp, respLen, status, port);

    checkResult(result, model);
    // The trace check is told whether INS makes this a PIN command, since the expected trace
    // depends on it.
    checkTrace(expectedTrace(cardCommandFrame(command),
                             isPinCommand(cardCommandByte, static_cast<uint8_t>(command.ins)),
                             model));
    checkStatusMessage(before, result, model);
    const unsigned char zeros[statusBlockSize] = {};
    // A failure of 0 means the model expects a valid reply. In the other case the three outputs
    // differ: resp stays as filled, while respLen and the status block must have been zeroed.
    if (model.failure != 0) {
        check(untouched(resp, respSize), "a failed command wrote into resp");
        check(*respLen == 0, "a failed command must set respLen to 0");
        check(std::memcmp(status, zeros, statusBlockSize) == 0,
              "a failed command must leave the status block all zero");
    } else {
        check(*respLen == model.dataLength && *respLen <= VUROVOD_MAX_RESPONSE,
              "respLen must be LEN - 2");
        // Only the first dataLength bytes are compared; what lies behind them in resp is not
        // checked here.
        check(std::memcmp(resp, model.data, model.dataLength) == 0,
              "resp must hold the reply data");
        check(status[0] == model.sw1 && status[1] == model.sw2,
              "the status block must begin with the reply's status word");
        check(std::memcmp(status + 2, zeros, statusBlockSize - 2) == 0,
              "status bytes 2 to 19 must be zero");
    }
    std::free(status);
    std::free(respLen);
    std::free(resp);
    std::free(data);
    return result;
}

} // namespace harness
