// SPDX-License-Identifier: Apache-2.0
#include "scripted_reader.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "link/protocol/sequences.h"
#include "pty.h"

namespace kit {
namespace {

// Bound on every wait, so a broken exchange fails the test instead of hanging it.
const int waitMs = 10000;

// Reads what the line has into chunk; 0 when nothing came within the bound
// or the line closed.
ssize_t takeChunk(int fd, unsigned char *chunk, size_t size) {
    // A signal restarts the wait with the full bound, so the limit applies to each silent stretch
    // of the line and not to the call as a whole.
    for (;;) {
        pollfd entry = {fd, POLLIN, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        const ssize_t got = read(fd, chunk, size);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error is reported as 0 as well, so a caller sees one failure value for timeout,
        // error and closed line.
        return got < 0 ? 0 : got;
    }
}

// write may take only part of the bytes, so this loops from where the last call stopped; false
// means some of them may not have gone out.
bool putAll(int fd, const unsigned char *bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t put = write(fd, bytes + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

} // namespace

// When no pair can be opened, master_ keeps its -1 and ok() reports false.
ScriptedReader::ScriptedReader() {
    pty::Pair pair;
    const char *what = "";
    if (!pty::openPair(&pair, &what))
        return;
    // Copies all 128 bytes and not just up to the NUL, so pair.path must be at least as large as
    // port_.
    std::memcpy(port_, pair.path, sizeof port_);
    master_ = pair.master;
    held_ = pair.slave;
}

// The thread uses master_, so it is joined before the descriptors are closed; destroying a
// std::thread that is still joinable would also end the program.
ScriptedReader::~ScriptedReader() {
    if (thread_.joinable())
        thread_.join();
    if (held_ >= 0)
        close(held_);
    if (master_ >= 0)
        close(master_);
}

void ScriptedReader::answer(const std::string &reply) {
    hangUp_ = false;
    wholeExchange_ = false;
    atFrame_ = nullptr;
    start(reply);
}

void ScriptedReader::answerWholeExchange(const std::string &reply,
                                         const std::function<void()> &atFrame) {
    hangUp_ = false;
    wholeExchange_ = true;
    atFrame_ = atFrame;
    start(reply);
}

// The reply is empty because serve hangs up before it would write one.
void ScriptedReader::hangUpAfterFrame() {
    hangUp_ = true;
    wholeExchange_ = false;
    atFrame_ = nullptr;
    start(std::string());
}

// The -1 makes ok() false and keeps the destructor from closing the same descriptor twice.
void ScriptedReader::hangUp() {
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

// The thread fills frame_ without a lock, so the join must come before the read. If the line fell
// silent after STX but before ETX, the result is the part that had come.
std::string ScriptedReader::finish() {
    if (thread_.joinable())
        thread_.join();
    return std::string(reinterpret_cast<const char *>(frame_), frameLength_);
}

std::string ScriptedReader::wire() const {
    return std::string(reinterpret_cast<const char *>(wire_), wireLength_);
}

// The earlier thread is joined first, because assigning over a joinable std::thread ends the
// program and both would share the buffers. The reply is copied here, cut at 2048 bytes, so the
// thread needs no string of the caller's.
void ScriptedReader::start(const std::string &reply) {
    if (thread_.joinable())
        thread_.join();
    replyLength_ = reply.size() < capacity ? reply.size() : capacity;
    std::memcpy(reply_, reply.data(), replyLength_);
    frameLength_ = 0;
    wireLength_ = 0;
    thread_ = std::thread(&ScriptedReader::serve, this);
}

bool ScriptedReader::takeFrame() {
    // Whatever precedes STX (the opening sequence, the closing sequence of
    // an earlier exchange) is not part of the frame; the frame ends at ETX.
    bool inFrame = false;
    for (;;) {
        unsigned char chunk[256];
        const ssize_t got = takeChunk(master_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        for (ssize_t i = 0; i < got; ++i) {
            if (wireLength_ < sizeof wire_)
                wire_[wireLength_++] = chunk[i];
            // Another STX starts the frame over: 02 30 02 31 03 gives the frame 02 31 03.
            if (chunk[i] == 0x02) {
                inFrame = true;
                frameLength_ = 0;
            }
            if (inFrame && frameLength_ < capacity)
                frame_[frameLength_++] = chunk[i];
            // ETX ends the frame even when frame_ is full and could not store it.
            if (inFrame && chunk[i] == 0x03)
                return true;
        }
    }
}

void ScriptedReader::takeRest() {
    const size_t end = sizeof closingSequence - 1;
    // Reading one byte at a time lets the tail of wire_ be compared after each, so reading stops
    // right at the closing sequence. The length test keeps the comparison from starting before the
    // array.
    while (wireLength_ < end || std::memcmp(wire_ + wireLength_ - end, closingSequence, end) != 0) {
        unsigned char byte = 0;
        if (takeChunk(master_, &byte, 1) != 1 || wireLength_ == sizeof wire_)
            return;
        wire_[wireLength_++] = byte;
    }
}

void ScriptedReader::serve() {
    const bool gotFrame = takeFrame();
    if (!gotFrame) {
        const unsigned char eot = 0x04;
        putAll(master_, &eot, 1); // the library gives up at once
        return;
    }
    // Runs before the reply is written, while the library is still waiting for it.
    if (atFrame_)
        atFrame_();
    if (hangUp_) {
        hangUp();
        return;
    }
    if (putAll(master_, reply_, replyLength_) && wholeExchange_)
        takeRest();
}

} // namespace kit
