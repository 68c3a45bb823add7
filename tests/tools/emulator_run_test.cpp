// SPDX-License-Identifier: Apache-2.0
// The emulator as a user runs it: what it does after a hang-up, and that a
// stop cuts even a reply short.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"
#include "support.h"

namespace {

kit::Finished powerUp(const std::string &port, const kit::TempDir &home) {
    return kit::run(VUROVOD_CLIENT, {"-p", port, "power-up"}, home.path());
}

const char hungUp[] = "result -2  [-2]接收数据超时  receiving data timed out\n";

TEST(EmulatorHangup, ComesBackAndServesTheNextExchange) {
    kit::TempDir home;
    kit::Emulator reader(VUROVOD_SIM, {"--fault", "hangup=5"}, home.path());
    const std::string first = reader.port();
    ASSERT_FALSE(first.empty());

    EXPECT_EQ(powerUp(first, home).out, hungUp);
    const std::string again = reader.nextPort(30000);
    ASSERT_FALSE(again.empty()) << "the reader did not come back";
    // The reader is there again: the port is usable and the exchange served
    // (and hung up, since the fault stays).
    const kit::Finished second = powerUp(again, home);
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_EQ(second.out, hungUp);
    EXPECT_EQ(reader.wait(0), -1) << "the reader ended";
}

// A hung-up exchange ends the reader when it is told to end on one, and
// when that exchange was its last (it counts towards --exchanges).
struct EndingCase {
    const char *name;
    std::vector<std::string> options;
};

std::ostream &operator<<(std::ostream &out, const EndingCase &c) {
    return out << c.name;
}

class EmulatorEndsAfterAHangUp : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EmulatorEndsAfterAHangUp, Promptly) {
    kit::TempDir home;
    std::vector<std::string> options = {"--fault", "hangup=5"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    kit::Emulator reader(VUROVOD_SIM, options, home.path());
    const std::string port = reader.port();
    ASSERT_FALSE(port.empty());
    EXPECT_EQ(powerUp(port, home).out, hungUp);
    EXPECT_EQ(reader.wait(30000), 0);
}

INSTANTIATE_TEST_SUITE_P(EmulatorHangup, EmulatorEndsAfterAHangUp,
                         ::testing::Values(EndingCase{"WhenToldTo", {"--exit-on-hangup"}},
                                           EndingCase{"WhenItWasTheLastExchange",
                                                      {"--exchanges", "1"}}),
                         testsupport::RowName());

// A paced exchange at 200 baud with a long answer to power-up: the reply
// alone takes over 3 s. The reader is stopped early in it, and must stop there
// instead of finishing the reply first: the host sees the line go, not the
// answer.
TEST(EmulatorStop, EndsOnSigtermInTheMidstOfAReply) {
    kit::TempDir home;
    kit::Emulator reader(VUROVOD_SIM, {"--baud", "200", "--atr", "3B" + std::string(62, '5')},
                         home.path());
    const std::string port = reader.port();
    ASSERT_FALSE(port.empty());
    // The client's waiting notice, due 900 ms into the call, marks the moment
    // when the reply is on its way.
    kit::OnTerminal client(VUROVOD_CLIENT, {"-p", port, "power-up"}, home.path(),
                           {"VUROVOD_NOTICE_MS=900"});
    ASSERT_NE(client.errorsUntil("still waiting", 30000).find("still waiting"), std::string::npos);

    reader.signal(SIGTERM);

    EXPECT_EQ(reader.wait(30000), 0);
    const kit::Finished finished = client.finish(30000);
    EXPECT_EQ(finished.exitCode, 1) << finished.out << finished.err;
    EXPECT_EQ(finished.out, hungUp);
}

TEST(EmulatorVersion, NamesTheProgramAndItsVersion) {
    kit::TempDir home;
    const kit::Finished result = kit::run(VUROVOD_SIM, {"--version"}, home.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("vurovod-sim ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
}

} // namespace
