// SPDX-License-Identifier: Apache-2.0
// The card command from end to end: the real library on a pseudo-terminal,
// with a scripted reader on the master side.
#include <gtest/gtest.h>

#include <string>

#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::closingSequence;
using testsupport::openingSequence;

TEST(CardCommandOverPseudoTerminal, SelectCrossesTheWireExactly) {
    testsupport::TempHome home;
    // The reader's pty is held open for the whole test, so the master never
    // sees a hang-up while the library opens and closes its own descriptor.
    kit::ScriptedReader reader;
    ASSERT_TRUE(reader.ok());
    const std::string port = reader.port();
    reader.answerWholeExchange("\x02"
                               "0490006F10EB"
                               "\x03",
                               nullptr);
    const unsigned char data[] = {0x3F, 0x00};
    unsigned char resp[253] = {};
    unsigned char respLen = 0;
    unsigned char status[20];
    const int result = vuroVodCommunication(1, 0x00, 0xA4, 0x04, 0x00, 2, data, 0x00, resp,
                                            &respLen, status, port.c_str());
    reader.finish();
    const std::string wire = reader.wire();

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
