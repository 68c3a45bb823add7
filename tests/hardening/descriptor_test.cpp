// SPDX-License-Identifier: Apache-2.0
// Whole exchanges through the real library over a pseudo-terminal, one for
// each way an exchange can end: afterwards the process holds exactly the
// descriptors it held before, and the port is free for the next opener.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

namespace {

// Runs one library call per case against a scripted reader and compares the process's open
// descriptors before and after. Each case picks the call, what the far end does, and the result
// code to expect; the fixture supplies the reader and a temporary home. The order matters:
// snapshot, set up the far end, call, finish the reader, snapshot again, and only then try the
// port's lock. A last test repeats the exchange on one reader to catch losses that add up.
enum class Call { PowerUp, PowerDown, CardCommand };

// What is at the far end of the port.
enum class Far { Answers, HangsUp, NoPort, HeldByAnother };

// The reply is sent only when the far end is Answers; the other cases leave it empty.
struct Case {
    const char *name;
    Call call;
    Far far;
    std::string reply;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    // Listing the directory opens a descriptor of its own, which must not count: it is closed
    // before the function returns.
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

// True when a fresh opener can take the port's lock: the library let go of it.
bool portIsFree(const char *port) {
    const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock belongs to the open file description, so this new open conflicts with a lock left
    // behind even by the same process. LOCK_NB makes that a failure instead of a hang.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

// The output buffers are local and dropped, as only the result code matters here.
int exchange(Call call, const char *port) {
    unsigned char atr[254];
    uint32_t atrLen = 0;
    const unsigned char data[2] = {0x3F, 0x00};
    unsigned char resp[253];
    unsigned char respLen = 0;
    unsigned char status[20];
    switch (call) {
    case Call::PowerUp:
        return vuroVodPowerUp(0, atr, &atrLen, port);
    case Call::PowerDown:
        return vuroVodPowerDown(0, port);
    case Call::CardCommand:
        break;
    }
    return vuroVodCommunication(1, 0x00, 0xA4, 0x04, 0x00, 2, data, 0x00, resp, &respLen, status,
                                port);
}

using testsupport::replyFrame;

using Descriptors = testsupport::ScriptedReaderTest<Case>;

TEST_P(Descriptors, AreAllClosedAfterTheExchange) {
    const Case &c = GetParam();
    ASSERT_TRUE(reader.ok());
    const std::string missing = home.dir() + "/no-such-port";
    const char *port = c.far == Far::NoPort ? missing.c_str() : reader.port();

    // The reader's own master side is left out: a hang-up closes it.
    const int master = reader.masterFd();
    std::set<int> before = openDescriptors();
    before.erase(master);

    int other = -1;
    if (c.far == Far::Answers) {
        reader.answer(c.reply);
    } else if (c.far == Far::HangsUp) {
        reader.hangUpAfterFrame();
    } else if (c.far == Far::HeldByAnother) {
        other = open(reader.port(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        // This descriptor was opened after the first snapshot and stays open past the second, so
        // it has to be added by hand.
        before.insert(other);
    }

    EXPECT_EQ(exchange(c.call, port), c.expected);
    const std::string frame = reader.finish();
    if (c.far == Far::Answers || c.far == Far::HangsUp) {
        EXPECT_FALSE(frame.empty()) << "the reader never got a command frame";
    }

    std::set<int> after = openDescriptors();
    after.erase(master);
    EXPECT_EQ(after, before);
    // The test's own lock must go first, or portIsFree() would fail because of it.
    if (other >= 0)
        close(other);
    if (c.far != Far::HangsUp && c.far != Far::NoPort) {
        EXPECT_TRUE(portIsFree(reader.port()));
    }
}

// The frame is STX, hex digits, ETX. Length 05 counts 90 00 3B 02 14, and the check byte is the
// XOR of the length and those five: 05^90^3B^02^14 = B8. The literal is split because "\x02" would
// otherwise take the following digits into the escape.
const std::string example = "\x02"
                            "0590003B0214B8\x03";

// Each broken reply has a single fault: bad_check changes only B8 to B9, while length_mismatch
// claims 06 but carries the matching check byte BB, so the length alone is wrong. The NUL case
// passes an explicit size of 4, since a plain C string would end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    EveryEnding, Descriptors,
    testing::Values(
        Case{"power_up_success", Call::PowerUp, Far::Answers, example, 0},
        Case{"power_down_success", Call::PowerDown, Far::Answers, replyFrame(0x90, 0x00), 0},
        Case{"card_command_success", Call::CardCommand, Far::Answers,
             "\x02"
             "0490006F10EB\x03",
             0},
        Case{"listed_status_231", Call::CardCommand, Far::Answers, replyFrame(0x6A, 0x82), 231},
        Case{"unlisted_status", Call::PowerUp, Far::Answers, replyFrame(0x90, 0x01),
             ERR_UNLISTED_STATUS},
        Case{"eot_aborts", Call::PowerUp, Far::Answers,
             "\x02"
             "0590\x04",
             ERR_ABORTED},
        Case{"nul_aborts", Call::CardCommand, Far::Answers,
             std::string("\x02"
                         "05\x00",
                         4),
             ERR_ABORTED},
        Case{"bad_check", Call::PowerUp, Far::Answers,
             "\x02"
             "0590003B0214B9\x03",
             ERR_CHECKSUM},
        Case{"length_mismatch", Call::PowerUp, Far::Answers,
             "\x02"
             "0690003B0214BB\x03",
             ERR_FORMAT},
        Case{"overlong_without_etx", Call::CardCommand, Far::Answers,
             "\x02" + std::string(600, 'A'), ERR_FORMAT},
        Case{"hang_up", Call::PowerUp, Far::HangsUp, "", ERR_RECEIVE_TIMEOUT},
        Case{"missing_port", Call::PowerUp, Far::NoPort, "", ERR_RECEIVE_TIMEOUT},
        Case{"port_held_by_another", Call::CardCommand, Far::HeldByAnother, "",
             ERR_RECEIVE_TIMEOUT}),
    testsupport::RowName());

// Many exchanges in a row, failures between successes, still leave nothing
// behind: a descriptor lost per call would show here even if a single call
// hid it.
TEST(DescriptorsOverManyExchanges, StayTheSame) {
    testsupport::TempHome home;
    kit::ScriptedReader reader;
    ASSERT_TRUE(reader.ok());
    // Taken once the reader is open, so its descriptors are in both snapshots.
    const std::set<int> before = openDescriptors();
    // Even rounds succeed and odd ones fail the check byte, ten of each, so every failure but the
    // last is followed by a success on the same port.
    for (int i = 0; i < 20; ++i) {
        reader.answer(i % 2 == 0 ? example
                                 : "\x02"
                                   "0590003B0214B9\x03");
        EXPECT_EQ(exchange(Call::PowerUp, reader.port()), i % 2 == 0 ? 0 : ERR_CHECKSUM);
        reader.finish();
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
