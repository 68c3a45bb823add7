// SPDX-License-Identifier: Apache-2.0
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "library_state.h"
#include "link/protocol/card_command.h"
#include "link/protocol/frame.h"
#include "reply_frames.h"
#include "status/status.h"
#include "temp_dir.h"
#include "vurovod.h"

namespace harness {
namespace {

// The trace file in the scratch home.
std::string trace;

std::string readTrace() {
    std::string text;
    const int fd = open(trace.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// The most hex text one reply frame may carry between STX and ETX: the
// library's receive buffer also holds STX, ETX and a NUL.
const size_t maxFrameText = receiveBufferSize - 3;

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
    return kit::hexText({byte});
}

// The reply's status word: STX and the six characters of LEN SW1 SW2.
const size_t replyClearPrefix = 7;

// The Lc of a card-command frame: its data bytes are slot, CLA, INS, P1, P2,
// Lc, the Lc command data and Le, so the frame is 2 * (Lc + 7) + 8 long.
const size_t cardFrameOverhead = 22;
// The text of data byte i starts at 5 + 2i; the command data are data bytes 6
// on, after slot, CLA, INS, P1, P2 and Lc.
const size_t commandDataOffset = 5 + 2 * 6;

std::string starred(std::string text, size_t from, size_t count) {
    const size_t n = from < text.size() ? std::min(count, text.size() - from) : 0;
    return text.replace(from < text.size() ? from : text.size(), n, n, '*');
}

// A frame as the trace shows it: STX first and ETX last as they are, hex
// text and every other printable character but the backslash as they are,
// any other byte as \xNN.
std::string tracedFrame(const std::string &frame) {
    std::string shown;
    for (size_t i = 0; i < frame.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(frame[i]);
        const bool edge = (i == 0 && c == 0x02) || (i + 1 == frame.size() && c == 0x03);
        if (edge || (c >= 0x20 && c < 0x7F && c != '\\')) {
            shown += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            shown += code;
        }
    }
    return shown;
}

std::string entry(const std::string &frame, const char *label, size_t length) {
    return tracedFrame(frame) + " \n " + label + " = " + std::to_string(length) + " \n";
}

// The lower-case hex of the status entry, without leading zeros.
std::string lowerHexOf(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%x", byte);
    return text;
}

ReplyModel failed(int code) {
    ReplyModel model{};
    model.failure = code;
    return model;
}

} // namespace

// The scratch home, removed with its contents when the process ends.
const kit::TempDir &home() {
    static const kit::TempDir dir("vurovod-fuzz");
    return dir;
}

void useScratchHome() {
    trace = home().path() + "/VUROVOD.log";
    setenv("HOME", home().path().c_str(), 1);
}

const char *scratchHome() {
    return home().path().c_str();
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
    // Removed, not emptied: the library creates it again with its first
    // entry, and on ext4 writing into a file emptied by truncate forces a
    // write-back at every close.
    if (unlink(trace.c_str()) != 0 && errno != ENOENT) {
        std::perror("unlink");
        std::abort();
    }
    exchangeState = ExchangeState{};
    libraryState = LibraryState{};
    exchangeState.lastStatusWord[0] = 0x6A;
    exchangeState.lastStatusWord[1] = 0x82;
    evaluateStatusWord();
}

ReplyModel modelReply(uint8_t flags, Input reply) {
    // A port that did not open gives no byte at all.
    if ((flags & portFails) != 0)
        return failed(ERR_RECEIVE_TIMEOUT);

    // Gather: skip to STX, start afresh at every STX, stop at ETX. More than
    // a receive buffer's worth of bytes outside the frame being gathered
    // (noise before STX; a dropped frame's STX and text) ends the reply.
    uint8_t text[maxFrameText];
    size_t length = 0;
    size_t dropped = 0;
    std::string frame;
    bool inFrame = false;
    for (size_t i = 0;; ++i) {
        if (i == reply.size)
            return failed(ERR_RECEIVE_TIMEOUT);
        const uint8_t byte = reply.data[i];
        if (byte == 0x00 || byte == 0x04)
            return failed(ERR_ABORTED);
        if (byte == 0x02) {
            if (inFrame)
                dropped += 1 + length;
            if (dropped > receiveBufferSize)
                return failed(ERR_FORMAT);
            inFrame = true;
            length = 0;
        } else if (!inFrame) {
            if (++dropped > receiveBufferSize)
                return failed(ERR_FORMAT);
        } else if (byte == 0x03) {
            frame.assign("\x02");
            frame.append(reinterpret_cast<const char *>(text), length);
            frame += '\x03';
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
    ReplyModel model{};
    model.frame = frame;
    if (blockLength == 0)
        model.failure = ERR_FORMAT; // the length byte is missing altogether
    else if (sum != 0)
        model.failure = ERR_CHECKSUM;
    else if (block[0] + 2u != blockLength || block[0] < 2 || !hexOnly)
        model.failure = ERR_FORMAT;
    if (model.failure != 0)
        return model;

    model.sw1 = block[1];
    model.sw2 = block[2];
    model.dataLength = block[0] - 2u;
    std::memcpy(model.data, block + 3, model.dataLength);
    return model;
}

std::string commandFrame(uint8_t command, const uint8_t *data, size_t n) {
    kit::Bytes block = {static_cast<uint8_t>(n + 1), command};
    block.insert(block.end(), data, data + n);
    return kit::framed(kit::checkedText(block));
}

bool isPinCommand(uint8_t command, uint8_t ins) {
    return command == cardCommandByte && isPinInstruction(ins);
}

std::string expectedTrace(const std::string &commandFrame, bool pin, const ReplyModel &model) {
    std::string sent = commandFrame;
    if (pin) {
        const size_t lc = (commandFrame.size() - cardFrameOverhead) / 2;
        sent = starred(starred(sent, commandDataOffset, 2 * lc), sent.size() - 3, 2);
    }
    std::string expected = entry(sent, "Send Data len", sent.size());
    if (model.frame.empty())
        return expected;
    std::string received = model.frame;
    // The reply data and check byte of a PIN exchange are starred too: a
    // line that echoes hands the command frame back as the reply.
    if (pin && received.size() > replyClearPrefix + 1)
        received = starred(received, replyClearPrefix, received.size() - 1 - replyClearPrefix);
    expected += entry(received, "Receive data len", received.size());
    if (model.failure != 0)
        return expected;
    expected += "rec over\n";
    return expected + "readersw= 0 sw1=" + lowerHexOf(model.sw1) + " sw2=" + lowerHexOf(model.sw2) +
           " \n";
}

std::string escaped(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        char code[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else {
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

void checkTrace(const std::string &expected) {
    const std::string actual = readTrace();
    if (actual == expected)
        return;
    const size_t differs =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
        expected.begin();
    std::fprintf(stderr, "trace expected: %s\ntrace written:  %s\nfirst difference at %zu\n",
                 escaped(expected).c_str(), escaped(actual).c_str(), differs);
    check(differs >= expected.size() || expected[differs] != '*',
          "the trace of a PIN exchange shows what must be starred");
    check(false, "the trace differs from what the exchange must leave");
}

void checkResult(int result, const ReplyModel &model) {
    const bool documented = VUROVOD_HAS_REPLY(result) || result == ERR_RECEIVE_TIMEOUT ||
                            result == ERR_ABORTED || result == ERR_CHECKSUM || result == ERR_FORMAT;
    check(documented, "result code outside the documented set");
    if (model.failure != 0) {
        check(result == model.failure, "the reply failed with another code than it should");
        return;
    }
    const bool success = model.sw1 == 0x90 && model.sw2 == 0x00;
    check((result == 0) == success, "success must mean status word 90 00, and 90 00 success");
    check(VUROVOD_HAS_REPLY(result), "a valid reply gave a failure code");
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

} // namespace harness

// Every target starts the same way: HOME in a scratch directory.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    harness::useScratchHome();
    return 0;
}
