// The card command from end to end: the real library on a pseudo-terminal,
// with a scripted reader on the master side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using Clock = std::chrono::steady_clock;

const std::string openingSequence = "\x1B%B";
const std::string closingSequence = "\x1B%A";

// Reads what the library writes until done(received) holds or the deadline
// passes; false on the deadline.
template <typename Done>
bool readUntil(int master, std::string &received, Clock::time_point deadline, Done done) {
    while (!done(received)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry = {master, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got > 0)
            received.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

// Plays the reader: waits for the whole command frame, answers with reply,
// then takes everything up to the closing sequence. Should the library never
// send its frame, the reader abandons the exchange with EOT so that the test
// fails at once instead of waiting out every read attempt.
std::string serveOneCommand(int master, const std::string &reply) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string received;
    const bool gotFrame = readUntil(master, received, deadline, [](const std::string &bytes) {
        return bytes.find('\x03') != std::string::npos;
    });
    const std::string answer = gotFrame ? reply : std::string("\x04");
    if (write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        return received;
    readUntil(master, received, deadline, [](const std::string &bytes) {
        return bytes.size() >= closingSequence.size() &&
               bytes.compare(bytes.size() - closingSequence.size(), std::string::npos,
                             closingSequence) == 0;
    });
    return received;
}

TEST(CardCommandOverPseudoTerminal, SelectCrossesTheWireExactly) {
    testsupport::TempHome home;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string port = ptsname(master);
    // Held open for the whole test, so the master never sees a hang-up while
    // the library opens and closes its own descriptor.
    const int keeper = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keeper, 0);

    std::string wire;
    std::thread reader([&] {
        wire = serveOneCommand(master, "\x02"
                                       "0490006F10EB"
                                       "\x03");
    });
    const unsigned char data[] = {0x3F, 0x00};
    unsigned char resp[253] = {};
    unsigned char respLen = 0;
    unsigned char status[20];
    const int result = vuroVodCommunication(1, 0x00, 0xA4, 0x04, 0x00, 2, data, 0x00, resp,
                                            &respLen, status, port.c_str());
    reader.join();
    close(keeper);
    close(master);

    EXPECT_EQ(wire, openingSequence +
                        "\x02"
                        "0AE30100A40400023F000075"
                        "\x03" +
                        closingSequence);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Bytes(resp, resp + respLen), (Bytes{0x6F, 0x10}));
    Bytes expectedStatus(20, 0);
    expectedStatus[0] = 0x90;
    EXPECT_EQ(Bytes(status, status + 20), expectedStatus);
}

} // namespace
