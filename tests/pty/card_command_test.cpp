// The card command from end to end: the real library on a pseudo-terminal,
// with a scripted reader on the master side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::closingSequence;
using testsupport::openingSequence;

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
        wire = testsupport::serveOneExchange(master, "\x02"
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

    EXPECT_EQ(wire, std::string(openingSequence) +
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
