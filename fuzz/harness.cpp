#include "harness.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "fake_comm.h"
#include "library_state.h"
#include "status/status.h"
#include "vurovod.h"

namespace harness {
namespace {

char scratchHome[PATH_MAX];
char scratchTrace[PATH_MAX];

void removeScratchHome() {
    unlink(scratchTrace);
    rmdir(scratchHome);
}

// The most hex text one reply frame may carry between STX and ETX: the
// receive buffer also holds STX, ETX and a NUL.
const size_t maxFrameText = 549;

// Value of a hex digit on this line (upper case only), or -1.
int digitValue(uint8_t c) {
    static const char digits[] = "0123456789ABCDEF";
    const void *found = c != 0 ? std::memchr(digits, c, 16) : nullptr;
    return found != nullptr ? static_cast<int>(static_cast<const char *>(found) - digits) : -1;
}

// One character pair. A bad character is not refused: a bad first one gives
// the low bits of its code, a bad second one leaves only the first one's low
// bits in the high nibble.
uint8_t decodePair(uint8_t c1, uint8_t c2) {
    const int high = digitValue(c1);
    const int low = digitValue(c2);
    if (low < 0)
        return static_cast<uint8_t>((c1 & 0x0F) << 4);
    const int highNibble = high >= 0 ? high : (c1 & 0x0F);
    return static_cast<uint8_t>((highNibble << 4) | low);
}

std::string hexOf(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

ReplyModel failed(int code) {
    ReplyModel model{};
    model.failure = code;
    return model;
}

} // namespace

void useScratchHome() {
    const char *tmp = std::getenv("TMPDIR");
    std::snprintf(scratchHome, sizeof scratchHome, "%s/vurovod-fuzz-XXXXXX",
                  tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    if (mkdtemp(scratchHome) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::snprintf(scratchTrace, sizeof scratchTrace, "%s/VUROVOD.log", scratchHome);
    if (symlink("/dev/null", scratchTrace) != 0) {
        std::perror("symlink");
        std::abort();
    }
    setenv("HOME", scratchHome, 1);
    std::atexit(removeScratchHome);
}

void check(bool ok, const char *what) {
    if (ok)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

uint8_t takeByte(Input &in) {
    if (in.size == 0)
        return 0;
    const uint8_t byte = in.data[0];
    ++in.data;
    --in.size;
    return byte;
}

int takeInt16(Input &in) {
    const uint8_t low = takeByte(in);
    const uint8_t high = takeByte(in);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

void startRun() {
    fake::reset();
    exchangeState = ExchangeState{};
    libraryState = LibraryState{};
    exchangeState.lastStatusWord[0] = 0x6A;
    exchangeState.lastStatusWord[1] = 0x82;
    evaluateStatusWord();
}

void scriptReader(uint8_t flags, Input reply) {
    if ((flags & portFails) != 0)
        fake::failOpen();
    if ((flags & readsFailAtEnd) != 0)
        fake::whenScriptEnds(fake::Read::Fail);
    if ((flags & firstCloseFails) != 0)
        fake::closeResults({FALSE});
    fake::queueBytes(std::string(reinterpret_cast<const char *>(reply.data), reply.size));
}

ReplyModel modelReply(uint8_t flags, Input reply) {
    // A port that did not open gives no byte at all.
    if ((flags & portFails) != 0)
        return failed(ERR_RECEIVE_TIMEOUT);

    // Gather: skip to STX, start afresh at every STX, stop at ETX. Noise
    // before STX and frames a fresh STX drops (each with that STX) end the
    // reply with ERR_FORMAT once they pass a whole receive buffer.
    const size_t mostDropped = 552;
    uint8_t text[maxFrameText];
    size_t length = 0;
    size_t dropped = 0;
    bool inFrame = false;
    for (size_t i = 0;; ++i) {
        if (i == reply.size)
            return failed(ERR_RECEIVE_TIMEOUT);
        const uint8_t byte = reply.data[i];
        if (byte == 0x00 || byte == 0x04)
            return failed(ERR_ABORTED);
        if (byte == 0x02) {
            if (inFrame)
                dropped += length + 1;
            if (dropped > mostDropped)
                return failed(ERR_FORMAT);
            inFrame = true;
            length = 0;
        } else if (!inFrame) {
            if (++dropped > mostDropped)
                return failed(ERR_FORMAT);
        } else if (byte == 0x03) {
            break;
        } else {
            if (length == maxFrameText)
                return failed(ERR_FORMAT);
            text[length++] = byte;
        }
    }

    // Decode the pairs (an odd last character is ignored), then check.
    const size_t blockLength = length / 2;
    uint8_t block[maxFrameText / 2];
    uint8_t sum = 0;
    bool hexOnly = true;
    for (size_t k = 0; k < blockLength; ++k) {
        block[k] = decodePair(text[2 * k], text[2 * k + 1]);
        sum ^= block[k];
        hexOnly = hexOnly && digitValue(text[2 * k]) >= 0 && digitValue(text[2 * k + 1]) >= 0;
    }
    if (blockLength == 0)
        return failed(ERR_FORMAT); // the length byte is missing altogether
    if (sum != 0)
        return failed(ERR_CHECKSUM);
    if (block[0] + 2u != blockLength || block[0] < 2 || !hexOnly)
        return failed(ERR_FORMAT);

    ReplyModel model{};
    model.sw1 = block[1];
    model.sw2 = block[2];
    model.dataLength = block[0] - 2u;
    std::memcpy(model.data, block + 3, model.dataLength);
    return model;
}

std::string commandFrame(uint8_t command, const uint8_t *data, size_t n) {
    const uint8_t length = static_cast<uint8_t>(n + 1);
    uint8_t sum = length ^ command;
    std::string frame = "\x02" + hexOf(length) + hexOf(command);
    for (size_t i = 0; i < n; ++i) {
        frame += hexOf(data[i]);
        sum ^= data[i];
    }
    return frame + hexOf(sum) + "\x03";
}

std::string replyFrame(uint8_t sw1, uint8_t sw2) {
    // A reply block has the layout of a command frame: LEN counts SW1 (where
    // a command has its command byte) and the bytes after it.
    const uint8_t rest[1] = {sw2};
    return commandFrame(sw1, rest, 1);
}

void checkResult(int result, const ReplyModel &model) {
    const bool documented = (result >= 0 && result <= 255) || result == ERR_UNLISTED_STATUS ||
                            result == ERR_RECEIVE_TIMEOUT || result == ERR_ABORTED ||
                            result == ERR_CHECKSUM || result == ERR_FORMAT;
    check(documented, "result code outside the documented set");
    if (model.failure != 0) {
        check(result == model.failure, "the reply failed with another code than it should");
        return;
    }
    const bool success = model.sw1 == 0x90 && model.sw2 == 0x00;
    check((result == 0) == success, "success must mean status word 90 00, and 90 00 success");
    check(result >= 0 || result == ERR_UNLISTED_STATUS, "a valid reply gave a failure code");
}

void checkExchange(const std::string &frame, uint8_t flags, int result) {
    check(fake::written() == "\x1B%B" + frame + "\x1B%A",
          "the wire must carry the opening sequence, the frame and the closing sequence");
    const std::vector<std::string> names = fake::callNames();
    check(!names.empty() && names.front() == "CreateFileA", "the port is opened first");
    check(std::count(names.begin(), names.end(), "CreateFileA") == 1, "the port is opened once");
    const auto firstClose = std::find(names.begin(), names.end(), "CloseHandle");
    check(firstClose != names.end(), "the port is closed");
    check(std::all_of(firstClose, names.end(),
                      [](const std::string &name) { return name == "CloseHandle"; }),
          "nothing touches the port after it is closed");
    const bool closedAgain =
        result == 0 && (flags & firstCloseFails) != 0 && (flags & portFails) == 0;
    const long closes = std::count(firstClose, names.end(), "CloseHandle");
    check(closes == (closedAgain ? 2 : 1),
          "one close, and a second one only after a failed close on success");
}

void checkStatusMessage(const std::string &before, int result, const ReplyModel &model) {
    const std::string after = statusMessage();
    if (model.failure != 0 || result == 0) {
        check(after == before, "a failure or a success must keep the status message");
        return;
    }
    check(after.compare(0, 6, "[" + hexOf(model.sw1) + hexOf(model.sw2) + "]") == 0,
          "the status message must begin with the reply's status word");
}

std::string statusMessage() {
    // Exactly the documented size, so that a longer text is an overrun.
    char *text = static_cast<char *>(std::malloc(errorTextSize));
    zelkGetErrorInfo(ERR_UNLISTED_STATUS, text);
    std::string message(text);
    std::free(text);
    return message;
}

bool untouched(const unsigned char *p, size_t n) {
    return std::all_of(p, p + n, [](unsigned char c) { return c == sentinel; });
}

bool portUntouched() {
    return fake::calls().empty();
}

} // namespace harness

// Every target starts the same way: HOME in a scratch directory.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    harness::useScratchHome();
    return 0;
}
