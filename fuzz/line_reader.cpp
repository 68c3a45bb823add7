// SPDX-License-Identifier: Apache-2.0
#include "line_reader.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/protocol/sequences.h"
#include "pty.h"

namespace line {
namespace {

const size_t closingLength = sizeof closingSequence - 1;
const unsigned char etx = 0x03;

// What the library writes in one exchange: the opening sequence, the longest
// command frame (532 bytes) and the closing sequence, with room to spare.
const size_t wireCapacity = 4096;

int master = -1;
int held = -1;
char slavePath[128];
termios fresh;

struct Leftover {
    tcflag_t input;
    tcflag_t output;
    tcflag_t local;
};
const Leftover leftoverBits[8] = {
    {IXON, 0, 0},          {IXOFF, 0, 0},
    {IXANY, 0, 0},         {IUCLC, 0, 0},
    {0, 0, ICANON | ECHO}, {INLCR | ICRNL | IGNCR, 0, 0},
    {ISTRIP, 0, 0},        {0, OPOST | ONLCR | OLCUC, 0},
};

std::mutex mutex;
std::condition_variable closed;
unsigned char wire[wireCapacity];
size_t wireLength = 0;
unsigned char reply[replyCapacity];
size_t replyLength = 0;
bool echo = false;
bool armed = false;
bool answered = false;
bool complete = false;
size_t stray = 0;

void fail(const char *what) {
    std::perror(what);
    std::abort();
}

void writeToReader(const unsigned char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = write(master, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            fail("write to the pseudo-terminal");
        bytes += put;
        size -= static_cast<size_t>(put);
    }
}

// Called with the lock held, for every chunk the library wrote.
void takeIn(const unsigned char *chunk, size_t size) {
    if (!armed) {
        stray += size;
        return;
    }
    const size_t room = wireCapacity - wireLength;
    const size_t kept = size < room ? size : room;
    std::memcpy(wire + wireLength, chunk, kept);
    wireLength += kept;
    if (!answered) {
        const void *end = std::memchr(wire, etx, wireLength);
        if (end == nullptr)
            return;
        if (echo)
            writeToReader(wire,
                          static_cast<size_t>(static_cast<const unsigned char *>(end) - wire) + 1);
        writeToReader(reply, replyLength);
        answered = true;
    }
    if (wireLength >= closingLength &&
        std::memcmp(wire + wireLength - closingLength, closingSequence, closingLength) == 0) {
        complete = true;
        closed.notify_all();
    }
}

void serve() {
    unsigned char chunk[1024];
    for (;;) {
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // The held slave keeps the line up: a failed read means the library
        // closed a descriptor that was not its own.
        if (got <= 0)
            fail("read from the pseudo-terminal");
        std::lock_guard<std::mutex> lock(mutex);
        takeIn(chunk, static_cast<size_t>(got));
    }
}

} // namespace

const char *start() {
    pty::Pair pair;
    const char *what = "";
    if (!pty::openPair(&pair, &what))
        fail("pseudo-terminal");
    master = pair.master;
    held = pair.slave;
    std::memcpy(slavePath, pair.path, sizeof slavePath);
    // The slave keeps the settings a fresh terminal has: whatever the library
    // needs, it must set itself, as on a real port.
    if (tcgetattr(held, &fresh) != 0)
        fail(slavePath);
    std::thread(serve).detach();
    return slavePath;
}

int heldSlave() {
    return held;
}

void leaveSettings(uint8_t leftovers) {
    termios settings = fresh;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((leftovers & (1u << bit)) != 0) {
            settings.c_iflag |= leftoverBits[bit].input;
            settings.c_oflag |= leftoverBits[bit].output;
            settings.c_lflag |= leftoverBits[bit].local;
        }
    }
    // What an earlier exchange left unread is dropped first: bytes still on
    // their way in when echo comes on would be echoed onto the line as if
    // the library had sent them.
    if (tcflush(held, TCIFLUSH) != 0 || tcsetattr(held, TCSANOW, &settings) != 0)
        fail("tcsetattr");
}

size_t answer(const uint8_t *bytes, size_t size, bool echoing) {
    std::lock_guard<std::mutex> lock(mutex);
    replyLength = size < replyCapacity ? size : replyCapacity;
    if (replyLength != 0)
        std::memcpy(reply, bytes, replyLength);
    echo = echoing;
    wireLength = 0;
    answered = false;
    complete = false;
    armed = true;
    const size_t before = stray;
    stray = 0;
    return before;
}

std::string finish(bool awaitClosing) {
    std::unique_lock<std::mutex> lock(mutex);
    if (awaitClosing)
        closed.wait_for(lock, std::chrono::seconds(10), [] { return complete; });
    armed = false;
    return std::string(reinterpret_cast<const char *>(wire), wireLength);
}

} // namespace line
