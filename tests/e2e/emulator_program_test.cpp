// SPDX-License-Identifier: Apache-2.0
// The vurovod-sim program itself, as hosts and scripts start it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "vurovod.h"

namespace e2e {
namespace {

std::string home() {
    const char *dir = std::getenv("HOME");
    return dir != nullptr ? dir : "";
}

TEST(EmulatorProgram, ServesUntilSigterm) {
    kit::Emulator program(VUROVOD_SIM_PROGRAM, {}, home(), 5000);
    const std::string port = program.port();
    ASSERT_EQ(port.compare(0, 5, "/dev/"), 0) << port;
    unsigned char atr[254];
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    EXPECT_EQ(atrLen, 4u);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(5000), 0);
}

TEST(EmulatorProgram, EndsAfterItsExchanges) {
    kit::Emulator program(VUROVOD_SIM_PROGRAM, {"--exchanges", "1", "--atr", "3b00"}, home(), 5000);
    const std::string port = program.port();
    unsigned char atr[254];
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, port.c_str()), 0);
    EXPECT_EQ(std::vector<unsigned char>(atr, atr + atrLen),
              (std::vector<unsigned char>{0x3B, 0x00}));

    EXPECT_EQ(program.wait(5000), 0);
}

TEST(EmulatorProgram, RefusesAnUnknownFault) {
    kit::Background program(VUROVOD_SIM_PROGRAM, {"--fault", "static"}, home());

    EXPECT_EQ(program.readLine(5000), "");
    EXPECT_EQ(program.wait(5000), 2);
}

} // namespace
} // namespace e2e
