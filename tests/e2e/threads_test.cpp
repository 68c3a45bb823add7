// SPDX-License-Identifier: Apache-2.0
// Several readers driven from one process: each thread calls the library on
// its own port, against its own emulated reader, and must only ever see its
// own reader's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol/sequences.h"
#include "reader_line.h"
#include "vurovod.h"

namespace e2e {
namespace {

const size_t exchangesPerThread = 300;

// Exactly count bytes from fd, or what came before a 5 s silence.
std::string readBytes(int fd, size_t count) {
    std::string got;
    while (got.size() < count) {
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0)
            break;
        char chunk[64];
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

bool bytesWaiting(int fd) {
    pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, 100) > 0;
}
const size_t emptySlot = 1;

// Every reader answers power-up with an ATR of its own, so data that reached
// the wrong thread cannot pass unseen.
sim::Options readerOptions(size_t index) {
    sim::Options options = withEmptySlot(emptySlot);
    options.atr = {0x3B, 0x02, 0x14, static_cast<unsigned char>(index)};
    return options;
}

// The two status messages the threads provoke; a text read at any moment must
// be one of them, whole, or the empty one of a library that has seen neither.
struct Messages {
    std::string fileNotFound;
    std::string noCard;
};

struct Tally {
    size_t wrong = 0;
    std::string firstWrong;

    void check(bool ok, const std::string &what) {
        if (ok)
            return;
        if (wrong++ == 0)
            firstWrong = what;
    }
};

// One of three exchanges in turn: power-up (the reader's own ATR), SELECT of a
// file the card does not have (6A 82), power-up of the empty slot (60 00).
void runExchanges(const char *port, size_t index, const Messages &messages, Tally *tally) {
    const sim::Options options = readerOptions(index);
    for (size_t i = 0; i < exchangesPerThread; ++i) {
        const std::string where =
            "reader " + std::to_string(index) + ", exchange " + std::to_string(i) + ": ";
        switch (i % 3) {
        case 0: {
            unsigned char atr[254] = {};
            uint32_t atrLen = 0;
            const int result = vuroVodPowerUp(0, atr, &atrLen, port);
            tally->check(result == 0 && sim::Bytes(atr, atr + atrLen) == options.atr,
                         where + "power-up gave " + std::to_string(result));
            break;
        }
        case 1: {
            const Response response = sendApdu(port, 0xA4, 0x00, 0x00, {0x12, 0x34}, 0x00);
            tally->check(response.result == 231 && response.sw1 == 0x6A && response.sw2 == 0x82 &&
                             response.data.empty(),
                         where + "SELECT gave " + std::to_string(response.result));
            break;
        }
        default: {
            unsigned char atr[254] = {};
            uint32_t atrLen = 0;
            const int result = vuroVodPowerUp(static_cast<int>(emptySlot), atr, &atrLen, port);
            tally->check(result == 251 && atrLen == 0,
                         where + "empty slot gave " + std::to_string(result));
            break;
        }
        }
        const std::string text = statusMessage();
        tally->check(text == messages.fileNotFound || text == messages.noCard || text.empty(),
                     where + "a torn status message: " + text);
    }
}

// The two messages as a single thread sees them.
Messages expectedMessages() {
    ReaderLine line(readerOptions(0));
    Messages messages;
    unsigned char atr[254];
    uint32_t atrLen = 0;
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, line.port()), 0);
    EXPECT_EQ(sendApdu(line.port(), 0xA4, 0x00, 0x00, {0x12, 0x34}, 0x00).result, 231);
    messages.fileNotFound = statusMessage();
    EXPECT_EQ(vuroVodPowerUp(static_cast<int>(emptySlot), atr, &atrLen, line.port()), 251);
    messages.noCard = statusMessage();
    return messages;
}

class SeveralReaders : public testing::TestWithParam<size_t> {};

TEST_P(SeveralReaders, EachThreadSeesOnlyItsOwnReader) {
    const size_t readers = GetParam();
    const Messages messages = expectedMessages();
    std::vector<std::unique_ptr<ReaderLine>> lines;
    for (size_t i = 0; i < readers; ++i)
        lines.push_back(std::make_unique<ReaderLine>(readerOptions(i)));

    std::vector<Tally> tallies(readers);
    std::vector<std::thread> hosts;
    for (size_t i = 0; i < readers; ++i)
        hosts.emplace_back(runExchanges, lines[i]->port(), i, std::cref(messages), &tallies[i]);
    for (std::thread &host : hosts)
        host.join();

    for (size_t i = 0; i < readers; ++i) {
        EXPECT_EQ(tallies[i].wrong, 0u) << "first: " << tallies[i].firstWrong;
        // Every port is free again: a last call on it works at once.
        unsigned char atr[254];
        uint32_t atrLen = 0;
        EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, lines[i]->port()), 0) << "reader " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, SeveralReaders, testing::Values(2, 4, 8),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return std::to_string(info.param) + "_readers";
                         });

// Two threads on the same port: the one that finds it held gives up at once
// with nothing written, and the exchange of the one holding it goes on.
TEST(SamePort, SecondCallerIsRefusedWhileTheFirstHoldsThePort) {
    pty::Pair pty;
    std::string error;
    ASSERT_TRUE(sim::openReaderPty(&pty, &error)) << error;
    const std::string frame = openingSequence + std::string("\x02"
                                                            "02E100E3\x03");

    int firstResult = 1;
    std::thread first([&] {
        unsigned char atr[254];
        uint32_t atrLen = 0;
        firstResult = vuroVodPowerUp(0, atr, &atrLen, pty.path);
    });
    // The first caller holds the port once its command frame is on the line.
    EXPECT_EQ(readBytes(pty.master, frame.size()), frame);

    unsigned char atr[254];
    uint32_t atrLen = 0;
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, pty.path), ERR_RECEIVE_TIMEOUT);
    EXPECT_FALSE(bytesWaiting(pty.master));

    const std::string reply = "\x02"
                              "0590003B0214B8\x03";
    ASSERT_EQ(write(pty.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    first.join();
    EXPECT_EQ(firstResult, 0);
    EXPECT_EQ(readBytes(pty.master, sizeof closingSequence - 1), closingSequence);
    pty::closePair(&pty);
}

} // namespace
} // namespace e2e
