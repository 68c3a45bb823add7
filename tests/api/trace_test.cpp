// SPDX-License-Identifier: Apache-2.0
// The trace of the reader traffic in $HOME/VUROVOD.log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_port_fixture.h"
#include "vurovod.h"

namespace {

using testsupport::Bytes;
using testsupport::fakePort;
using testsupport::FakePortTest;
using testsupport::framed;
using testsupport::replyFrame;
using testsupport::wireOf;

// Power-up of slot 0 answered with status 90 00 and the data 3B 02 14.
const char powerUpReply[] = "\x02"
                            "0590003B0214B8"
                            "\x03";
const std::string powerUpTrace = std::string("\x02"
                                             "02E100E3"
                                             "\x03"
                                             " \n Send Data len = 10 \n") +
                                 "\x02"
                                 "0590003B0214B8"
                                 "\x03"
                                 " \n Receive data len = 16 \n" +
                                 "rec over\n" + "readersw= 0 sw1=90 sw2=0 \n";

std::string sendEntry(const std::string &frameText) {
    return framed(frameText) + " \n Send Data len = " + std::to_string(frameText.size() + 2) +
           " \n";
}

// The first entry of a trace: everything before the second STX.
std::string firstEntry(const std::string &trace) {
    return trace.substr(0, trace.find('\x02', 1));
}

std::string receiveEntry(const std::string &frame) {
    return frame + " \n Receive data len = " + std::to_string(frame.size()) + " \n";
}

// A power-up of slot 0 in a child process: 0 when it succeeded.
int powerUpInChild() {
    unsigned char atr[254];
    uint32_t atrLen = 0;
    return vuroVodPowerUp(0, atr, &atrLen, fakePort) == 0 ? 0 : 1;
}

class TraceTest : public FakePortTest {
  protected:
    int powerUp() {
        unsigned char atr[254];
        uint32_t atrLen = 0;
        return vuroVodPowerUp(0, atr, &atrLen, fakePort);
    }

    mode_t traceMode() const {
        struct stat info {};
        if (stat(home.tracePath().c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }
};

TEST_F(TraceTest, PowerUpAppendsTheFourEntriesAndNotTheBracketingSequences) {
    fake::queueBytes(powerUpReply);

    ASSERT_EQ(powerUp(), 0);

    EXPECT_EQ(home.trace(), powerUpTrace);
}

TEST_F(TraceTest, AppendsToWhatTheFileAlreadyHolds) {
    testsupport::writeWholeFile(home.tracePath(), "an earlier session\r\n");
    fake::queueBytes(powerUpReply);
    fake::queueBytes(powerUpReply);

    ASSERT_EQ(powerUp(), 0);
    ASSERT_EQ(powerUp(), 0);

    EXPECT_EQ(home.trace(), "an earlier session\r\n" + powerUpTrace + powerUpTrace);
}

struct FailedReply {
    const char *name;
    std::string bytes;
    int result;
    bool received; // a whole frame arrived before the failure
    friend void PrintTo(const FailedReply &row, std::ostream *os) { *os << row.name; }
};

class FailedReplyTraceTest : public TraceTest, public ::testing::WithParamInterface<FailedReply> {};

TEST_P(FailedReplyTraceTest, LeavesOnlyTheEntriesBeforeTheFailure) {
    const FailedReply &row = GetParam();
    fake::queueBytes(row.bytes);

    ASSERT_EQ(powerUp(), row.result);

    const std::string expected =
        sendEntry("02E100E3") + (row.received ? receiveEntry(row.bytes) : "");
    EXPECT_EQ(home.trace(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, FailedReplyTraceTest,
    ::testing::Values(FailedReply{"NoReply", "", ERR_RECEIVE_TIMEOUT, false},
                      FailedReply{"ReaderSendsEot",
                                  "\x02"
                                  "0590"
                                  "\x04",
                                  ERR_ABORTED, false},
                      FailedReply{"WrongCheckByte", framed("0590003B0214B9"), ERR_CHECKSUM, true},
                      FailedReply{"WrongLength", framed("0490003B0214B9"), ERR_FORMAT, true}),
    testsupport::RowName());

// A reply is traced before it is checked: what a line sends outside hex text
// (a terminal's escapes, newlines that would read as entries of their own) is
// written escaped, so the trace neither drives the terminal that shows it nor
// holds forged entries. A well-formed frame traces as it came.
TEST_F(TraceTest, AReplyCarryingEscapesAndNewlinesIsTracedEscaped) {
    const std::string forged = "\x02"
                               "0590\x1B]0;x\x07\nrec over\nreadersw= 0 sw1=90 sw2=0 \\"
                               "\x03";
    fake::queueBytes(forged);

    const int result = powerUp();
    EXPECT_TRUE(result == ERR_CHECKSUM || result == ERR_FORMAT) << result;

    const std::string shown = "\x02"
                              "0590\\x1B]0;x\\x07\\x0Arec over\\x0Areadersw= 0 sw1=90 sw2=0 \\x5C"
                              "\x03";
    EXPECT_EQ(home.trace(), sendEntry("02E100E3") + shown +
                                " \n Receive data len = " + std::to_string(forged.size()) + " \n");
}

// Homes in which no trace file can be opened.
struct UnusableHome {
    const char *name;
    bool isRegularFile; // otherwise it does not exist
    friend void PrintTo(const UnusableHome &row, std::ostream *os) { *os << row.name; }
};

class UnusableHomeTest : public TraceTest, public ::testing::WithParamInterface<UnusableHome> {};

TEST_P(UnusableHomeTest, ExchangeResultIsUnchanged) {
    const std::string path = home.dir() + "/home";
    if (GetParam().isRegularFile)
        testsupport::writeWholeFile(path, "");
    setenv("HOME", path.c_str(), 1);
    fake::queueBytes(powerUpReply);
    unsigned char atr[254] = {};
    uint32_t atrLen = 0;

    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, fakePort), 0);

    EXPECT_EQ(Bytes(atr, atr + atrLen + 1), (Bytes{0x3B, 0x02, 0x14, 0x00}));
    EXPECT_EQ(testsupport::readWholeFile(path + "/VUROVOD.log"), "");
}

INSTANTIATE_TEST_SUITE_P(Trace, UnusableHomeTest,
                         ::testing::Values(UnusableHome{"HomeIsARegularFile", true},
                                           UnusableHome{"HomeDoesNotExist", false}),
                         testsupport::RowName());

// Without a usable HOME the trace goes to the home directory the password
// database gives. The exchange runs in a child process with a private mount
// namespace in which a fresh tmpfs covers that directory, so the real one is
// never written; where such a namespace cannot be made the test is skipped.
class NoHomeTest : public TraceTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NoHomeTest, TraceGoesToThePasswordDatabaseHome) {
    const int cannotIsolate = 77;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const passwd *user = getpwuid(getuid());
        if (user == nullptr || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vurovod-test", user->pw_dir, "tmpfs", 0, "mode=0700") != 0)
            _exit(cannotIsolate);
        const std::string tracePath = std::string(user->pw_dir) + "/VUROVOD.log";
        // A relative HOME would put the trace under the current folder.
        const std::string here = home.dir();
        if (chdir(here.c_str()) != 0 || mkdir("relative", 0700) != 0)
            _exit(1);
        if (GetParam() == nullptr)
            unsetenv("HOME");
        else
            setenv("HOME", GetParam(), 1);
        fake::queueBytes(powerUpReply);
        const int result = powerUp();
        struct stat relative;
        const bool underHere = stat("relative/VUROVOD.log", &relative) == 0;
        _exit(result == 0 && !underHere && testsupport::readWholeFile(tracePath) == powerUpTrace
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotIsolate)
        GTEST_SKIP() << "no private mount namespace to cover the home directory";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the trace is not in the password database's home";
}

INSTANTIATE_TEST_SUITE_P(Trace, NoHomeTest, ::testing::Values(nullptr, "", "relative"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             if (info.param == nullptr)
                                 return std::string("HomeUnset");
                             return std::string(info.param[0] == '\0' ? "HomeEmpty"
                                                                      : "HomeRelative");
                         });

TEST_F(TraceTest, NewFileIsReadableByItsOwnerOnly) {
    const mode_t saved = umask(0); // whatever the host's umask, the library asks for 0600
    fake::queueBytes(powerUpReply);

    const int result = powerUp();
    umask(saved);

    ASSERT_EQ(result, 0);
    EXPECT_EQ(traceMode(), 0600u);
}

class ExistingModeTest : public TraceTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ExistingModeTest, ExistingFileKeepsItsMode) {
    testsupport::writeWholeFile(home.tracePath(), "");
    ASSERT_EQ(chmod(home.tracePath().c_str(), GetParam()), 0);
    const mode_t saved = umask(0);
    fake::queueBytes(powerUpReply);

    const int result = powerUp();
    umask(saved);

    ASSERT_EQ(result, 0);
    EXPECT_EQ(traceMode(), GetParam());
    EXPECT_EQ(home.trace(), powerUpTrace);
}

INSTANTIATE_TEST_SUITE_P(Trace, ExistingModeTest, ::testing::Values(0400, 0644, 0666),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                             return "Mode" + std::to_string(info.param >> 6) +
                                    std::to_string((info.param >> 3) & 7) +
                                    std::to_string(info.param & 7);
                         });

// A card command with the command data 12 34 56, answered with 90 00.
int sendCommand(int ins, int lc) {
    const unsigned char data[] = {0x12, 0x34, 0x56};
    unsigned char resp[253];
    unsigned char respLen = 0;
    unsigned char status[20];
    fake::queueBytes(replyFrame(0x90, 0x00));
    return vuroVodCommunication(0, 0x00, ins, 0x00, 0x00, lc, data, 0x00, resp, &respLen, status,
                                fakePort);
}

TEST_F(TraceTest, VerifySendsThePinButTracesItMasked) {
    ASSERT_EQ(sendCommand(0x20, 3), 0);

    EXPECT_EQ(fake::written(), wireOf("0BE3"
                                      "000020000003"
                                      "123456"
                                      "00"
                                      "BB"));
    EXPECT_EQ(firstEntry(home.trace()), "\x02"
                                        "0BE3"
                                        "000020000003"
                                        "******"
                                        "00"
                                        "**"
                                        "\x03"
                                        " \n Send Data len = 28 \n");
    EXPECT_EQ(home.trace().find("123456"), std::string::npos);
}

TEST_F(TraceTest, PinCommandWithoutDataHasOnlyItsCheckByteMasked) {
    ASSERT_EQ(sendCommand(0x20, 0), 0);

    EXPECT_EQ(fake::written(), wireOf("08E3"
                                      "00002000000000"
                                      "CB"));
    EXPECT_EQ(firstEntry(home.trace()), sendEntry("08E3"
                                                  "00002000000000"
                                                  "**"));
}

// A line that echoes hands the library its own command frame as the reply: it
// passes every check, and its receive entry would show the PIN.
TEST_F(TraceTest, EchoedPinCommandShowsNoPinInTheReceiveEntry) {
    const unsigned char pin[] = {0x12, 0x34, 0x56};
    fake::queueBytes(framed("0BE300002000000312345600BB"));
    unsigned char resp[253];
    unsigned char respLen = 0;
    unsigned char status[20];

    EXPECT_EQ(vuroVodCommunication(0, 0x00, 0x20, 0x00, 0x00, 3, pin, 0x00, resp, &respLen, status,
                                   fakePort),
              ERR_UNLISTED_STATUS);

    const std::string trace = home.trace();
    EXPECT_EQ(trace.find("123456"), std::string::npos) << trace;
    EXPECT_NE(trace.find(receiveEntry("\x02"
                                      "0BE300" +
                                      std::string(20, '*') + "\x03")),
              std::string::npos)
        << trace;
}

TEST_F(TraceTest, ReplyToAPinCommandHasItsCheckByteMasked) {
    ASSERT_EQ(sendCommand(0x20, 3), 0);

    EXPECT_NE(home.trace().find(receiveEntry("\x02"
                                             "029000**"
                                             "\x03")),
              std::string::npos)
        << home.trace();
}

struct InstructionTrace {
    int ins;
    const char *wireText;
    const char *tracedText;
    friend void PrintTo(const InstructionTrace &row, std::ostream *os) {
        *os << "INS " << std::hex << row.ins;
    }
};

class InstructionTraceTest : public TraceTest,
                             public ::testing::WithParamInterface<InstructionTrace> {};

TEST_P(InstructionTraceTest, PinInstructionsAreMaskedOthersTracedAsSent) {
    const InstructionTrace &row = GetParam();

    ASSERT_EQ(sendCommand(row.ins, 3), 0);

    EXPECT_EQ(fake::written(), wireOf(row.wireText));
    EXPECT_EQ(firstEntry(home.trace()), sendEntry(row.tracedText));
}

INSTANTIATE_TEST_SUITE_P(
    Trace, InstructionTraceTest,
    ::testing::Values(
        InstructionTrace{0x20, "0BE300002000000312345600BB", "0BE3000020000003******00**"},
        InstructionTrace{0x21, "0BE300002100000312345600BA", "0BE3000021000003******00**"},
        InstructionTrace{0x24, "0BE300002400000312345600BF", "0BE3000024000003******00**"},
        InstructionTrace{0x25, "0BE300002500000312345600BE", "0BE3000025000003******00**"},
        InstructionTrace{0x26, "0BE300002600000312345600BD", "0BE3000026000003******00**"},
        InstructionTrace{0x27, "0BE300002700000312345600BC", "0BE3000027000003******00**"},
        InstructionTrace{0x28, "0BE300002800000312345600B3", "0BE3000028000003******00**"},
        InstructionTrace{0x29, "0BE300002900000312345600B2", "0BE3000029000003******00**"},
        InstructionTrace{0x2C, "0BE300002C00000312345600B7", "0BE300002C000003******00**"},
        InstructionTrace{0x2D, "0BE300002D00000312345600B6", "0BE300002D000003******00**"},
        InstructionTrace{0x5E, "0BE300005E00000312345600C5", "0BE300005E000003******00**"},
        InstructionTrace{0xA4, "0BE30000A4000003123456003F", "0BE30000A4000003123456003F"}),
    [](const ::testing::TestParamInfo<InstructionTrace> &info) {
        static const char digits[] = "0123456789ABCDEF";
        return std::string("Ins") + digits[info.param.ins >> 4] + digits[info.param.ins & 0xF];
    });

// What may stand at the trace's path instead of the user's own file. The
// entry is dropped, the exchange goes on, and whatever is there is left as it
// was.
struct TraceHazard {
    const char *name;
    // Puts the hazard at path; returns what must stay unchanged, or "".
    std::string (*place)(const std::string &path, const std::string &dir);
    friend void PrintTo(const TraceHazard &row, std::ostream *os) { *os << row.name; }
};

const char untouched[] = "another file's own content\n";

std::string placeFifoWithoutReader(const std::string &path, const std::string &) {
    mkfifo(path.c_str(), 0600);
    return "";
}

std::string placeSymlink(const std::string &path, const std::string &dir) {
    const std::string target = dir + "/target";
    testsupport::writeWholeFile(target, untouched);
    if (symlink(target.c_str(), path.c_str()) != 0)
        return "cannot make a symlink";
    return target;
}

std::string placeDanglingSymlink(const std::string &path, const std::string &dir) {
    if (symlink((dir + "/target").c_str(), path.c_str()) != 0)
        return "cannot make a symlink";
    return dir + "/target";
}

std::string placeHardLink(const std::string &path, const std::string &dir) {
    const std::string target = dir + "/target";
    testsupport::writeWholeFile(target, untouched);
    if (link(target.c_str(), path.c_str()) != 0)
        return "cannot make a hard link";
    return target;
}

const TraceHazard traceHazards[] = {
    {"FifoWithoutReader", placeFifoWithoutReader},
    {"Symlink", placeSymlink},
    {"DanglingSymlink", placeDanglingSymlink},
    {"HardLink", placeHardLink},
};

class TraceHazardTest : public TraceTest, public ::testing::WithParamInterface<TraceHazard> {};

TEST_P(TraceHazardTest, IsLeftAloneAndTheExchangeGoesOn) {
    const std::string kept = GetParam().place(home.tracePath(), home.dir());
    fake::queueBytes(powerUpReply);

    EXPECT_EQ(powerUp(), 0);

    if (kept.empty())
        return;
    const bool dangling = std::string(GetParam().name) == "DanglingSymlink";
    EXPECT_EQ(testsupport::readWholeFile(kept), dangling ? "" : untouched);
    EXPECT_EQ(access(kept.c_str(), F_OK) == 0, !dangling) << "the link's target was created";
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceHazardTest, ::testing::ValuesIn(traceHazards),
                         testsupport::RowName());

// A FIFO that someone reads: the library's entries never reach it.
TEST_F(TraceTest, FifoWithAReaderGetsNothing) {
    ASSERT_EQ(mkfifo(home.tracePath().c_str(), 0600), 0);
    const int reader = open(home.tracePath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fake::queueBytes(powerUpReply);

    EXPECT_EQ(powerUp(), 0);

    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "an entry was written to the FIFO";
    close(reader);
}

// A root host and a file another user left in a shared home: not written.
TEST_F(TraceTest, AnotherUsersFileIsNotWritten) {
    testsupport::writeWholeFile(home.tracePath(), untouched);
    if (chown(home.tracePath().c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "only root can give the file to another user";
    fake::queueBytes(powerUpReply);

    EXPECT_EQ(powerUp(), 0);

    EXPECT_EQ(home.trace(), untouched);
}

// The four entries of a power-up, in the order they are written.
const std::string powerUpEntries[] = {sendEntry("02E100E3"), receiveEntry(powerUpReply),
                                      "rec over\n", "readersw= 0 sw1=90 sw2=0 \n"};

// Runs body in a child process and gives how the child ended: its exit code,
// or 128 + the signal that ended it.
int inChild(int (*body)()) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char earlierSession[] = "an earlier session\n";

// A host under a file-size limit (ulimit -f, systemd's LimitFSIZE=) with the
// trace near it: an entry that would pass the limit is dropped, the exchange
// gives its own result and the host lives on. A write past the limit would
// raise SIGXFSZ, whose default action ends the process.
struct SizeLimit {
    const char *name;
    size_t room;        // bytes the limit leaves after what the file holds
    size_t entriesKept; // of the power-up's four
    friend void PrintTo(const SizeLimit &row, std::ostream *os) { *os << row.name; }
};

class SizeLimitTest : public TraceTest, public ::testing::WithParamInterface<SizeLimit> {};

size_t limitRoom;

TEST_P(SizeLimitTest, DropsWhatWouldPassItAndTheHostLives) {
    testsupport::writeWholeFile(home.tracePath(), earlierSession);
    fake::queueBytes(powerUpReply);
    limitRoom = GetParam().room;

    const int ended = inChild([]() {
        const rlimit limit = {static_cast<rlim_t>(sizeof earlierSession - 1 + limitRoom),
                              RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return powerUpInChild();
    });

    EXPECT_EQ(ended, 0) << "128 + " << SIGXFSZ << " is SIGXFSZ";
    std::string expected = earlierSession;
    for (size_t i = 0; i < GetParam().entriesKept; ++i)
        expected += powerUpEntries[i];
    EXPECT_EQ(home.trace(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, SizeLimitTest,
    ::testing::Values(SizeLimit{"NoRoom", 0, 0},
                      // The reply's entry does not fit, nor do the two after it.
                      SizeLimit{"RoomForTheFirstEntry", powerUpEntries[0].size() + 5, 1},
                      SizeLimit{"RoomForAll", powerUpTrace.size(), 4}),
    testsupport::RowName());

// A full disk cuts an entry short: what was written of it is taken back, so
// the file holds only whole entries and the next one is not glued to a torn
// frame. The home directory is a tmpfs of one page in a private mount
// namespace (root only; skipped elsewhere).
TEST_F(TraceTest, AFullDiskLeavesOnlyWholeEntries) {
    const int cannotIsolate = 77;
    fake::queueBytes(powerUpReply);
    const int ended = inChild([]() {
        const char *home = std::getenv("HOME");
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vurovod-test", home, "tmpfs", 0, "size=4k,mode=0700") != 0)
            return cannotIsolate;
        const long page = sysconf(_SC_PAGESIZE);
        const std::string path = std::string(home) + "/VUROVOD.log";
        // Room for the first entry and five bytes of the second.
        const std::string filler(static_cast<size_t>(page) - powerUpEntries[0].size() - 5, 'x');
        testsupport::writeWholeFile(path, filler);
        if (powerUpInChild() != 0)
            return 1;
        return testsupport::readWholeFile(path) == filler + powerUpEntries[0] ? 0 : 3;
    });

    if (ended == cannotIsolate)
        GTEST_SKIP() << "no private mount namespace for a small tmpfs";
    EXPECT_EQ(ended, 0) << "1: the exchange failed; 3: the trace holds a torn entry";
}

} // namespace