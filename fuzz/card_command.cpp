// A card command with arbitrary header, Lc, command data and reader bytes,
// through the real export. Input: flags, slot (two bytes, low first), CLA,
// INS, P1, P2, Lc (two bytes, low first), Le, the Lc command data bytes (as
// far as the input reaches; zeros after), then the reader's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "vurovod.h"

using harness::check;

namespace {

const unsigned char lengthSentinel = 0xA5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    harness::Input in{bytes, size};
    const uint8_t flags = harness::takeByte(in);
    const int slot = harness::takeInt16(in);
    const int cla = harness::takeByte(in);
    const int ins = harness::takeByte(in);
    const int p1 = harness::takeByte(in);
    const int p2 = harness::takeByte(in);
    const int lc = harness::takeInt16(in);
    const int le = harness::takeByte(in);

    // The command data in a buffer of exactly Lc bytes: reading past it, or
    // reading it at all when Lc is 0, is an overrun ASan reports.
    const size_t dataLength = static_cast<uint8_t>(lc);
    unsigned char *data = static_cast<unsigned char *>(std::malloc(dataLength));
    for (size_t i = 0; i < dataLength; ++i)
        data[i] = harness::takeByte(in);

    harness::startRun();
    harness::scriptReader(flags, in);
    const harness::ReplyModel model = harness::modelReply(flags, in);
    const std::string before = harness::statusMessage();

    unsigned char *resp = static_cast<unsigned char *>(std::malloc(harness::respSize));
    unsigned char *respLen = static_cast<unsigned char *>(std::malloc(1));
    unsigned char *status = static_cast<unsigned char *>(std::malloc(harness::statusBlockSize));
    std::memset(resp, harness::sentinel, harness::respSize);
    *respLen = lengthSentinel;
    std::memset(status, harness::sentinel, harness::statusBlockSize);

    const int result =
        vuroVodCommunication(slot, cla, ins, p1, p2, lc, data, le, resp, respLen, status, "COM1");

    harness::checkResult(result, model);
    std::string sent;
    sent += static_cast<char>(slot);
    sent += static_cast<char>(cla);
    sent += static_cast<char>(ins);
    sent += static_cast<char>(p1);
    sent += static_cast<char>(p2);
    sent += static_cast<char>(dataLength);
    sent.append(reinterpret_cast<const char *>(data), dataLength);
    sent += static_cast<char>(le);
    harness::checkExchange(
        harness::commandFrame(0xE3, reinterpret_cast<const uint8_t *>(sent.data()), sent.size()),
        flags, result);
    harness::checkStatusMessage(before, result, model);

    const unsigned char zeros[harness::statusBlockSize] = {};
    if (model.failure != 0) {
        check(harness::untouched(resp, harness::respSize), "a failed command wrote into resp");
        check(*respLen == 0, "a failed command must set respLen to 0");
        check(std::memcmp(status, zeros, harness::statusBlockSize) == 0,
              "a failed command must leave the status block all zero");
    } else {
        check(*respLen == model.dataLength && *respLen <= 253, "respLen must be LEN - 2");
        check(std::memcmp(resp, model.data, model.dataLength) == 0,
              "resp must hold the reply data");
        check(status[0] == model.sw1 && status[1] == model.sw2,
              "the status block must begin with the reply's status word");
        check(std::memcmp(status + 2, zeros, harness::statusBlockSize - 2) == 0,
              "status bytes 2 to 19 must be zero");
    }
    std::free(status);
    std::free(respLen);
    std::free(resp);
    std::free(data);
    return 0;
}
