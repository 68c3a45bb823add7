// SPDX-License-Identifier: Apache-2.0
// Cards put in and taken out, and one-off faults, while the emulator runs:
// the control lines through the real library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "control.h"
#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

// Changes the emulator's state while a ReaderLine serves it, then reads the effect from what the
// library's calls return. Commands arrive by two routes: control() queues a line directly, while
// the ControlFifo fixture starts a reader on a FIFO and writes lines to it. Neither route names an
// emulator, so control state is shared by the process, and each test that gets startControl to
// succeed ends with stopControl. The remaining tests cover lines that are refused, the mode of the
// FIFO and what may already be at its path.
const unsigned char selectIns = 0xA4;
const sim::Bytes masterFile = {0x3F, 0x00};

// Drops the ATR and returns the library's result: 0 for a card that answered, 251 for an empty
// slot.
int powerUp(const ReaderLine &line, int slot = 0) {
    unsigned char atr[254];
    uint32_t atrLen = 0;
    return vuroVodPowerUp(slot, atr, &atrLen, line.port());
}

// A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
void control(const std::string &line) {
    std::string error;
    ASSERT_TRUE(sim::queueControlLine(line, &error)) << error;
}

TEST(Control, ACardTakenOutAndPutBackIsAFreshUnpoweredCard) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0);
    control("remove 0");
    EXPECT_EQ(powerUp(line), 251);
    const Response absent = sendApdu(line.port(), selectIns, 0x00, 0x00, masterFile, 0);
    EXPECT_EQ(absent.sw1, 0x60);
    EXPECT_EQ(absent.sw2, 0x00);

    control("insert 0");
    // This must come before the next power-up, which would hide that the card came back unpowered:
    // 60 06 here, against 60 00 while the slot was empty.
    const Response unpowered = sendApdu(line.port(), selectIns, 0x00, 0x00, masterFile, 0);
    EXPECT_EQ(unpowered.sw1, 0x60);
    EXPECT_EQ(unpowered.sw2, 0x06);
    EXPECT_EQ(powerUp(line), 0);
    // The other slot never changed.
    EXPECT_EQ(powerUp(line, 1), 0);
}

TEST(Control, AOneOffFaultSpoilsTheNextReplyOnly) {
    ReaderLine line;
    control("fault bad-check");
    EXPECT_EQ(powerUp(line), ERR_CHECKSUM);
    EXPECT_EQ(powerUp(line), 0);
    EXPECT_EQ(powerUp(line), 0);
}

// Commands wait for the next answer. Past the bound a line is refused, as an
// unknown one is, however long no host asks anything; once an answer has
// carried the queue out, lines are taken again.
TEST(Control, LinesPastTheBoundAreRefusedUntilTheNextAnswer) {
    ReaderLine line;
    ASSERT_EQ(powerUp(line), 0); // whatever was queued before is carried out
    std::string error;
    for (size_t queued = 0; queued < sim::maxQueuedControls; ++queued)
        ASSERT_TRUE(sim::queueControlLine("remove 1", &error)) << queued << ": " << error;

    EXPECT_FALSE(sim::queueControlLine("insert 1", &error));
    EXPECT_NE(error.find(std::to_string(sim::maxQueuedControls) + " commands"), std::string::npos)
        << error;
    EXPECT_NE(error.find(": insert 1"), std::string::npos) << error;

    EXPECT_EQ(powerUp(line, 1), 251); // taken out, and not put back
    control("insert 1");
    EXPECT_EQ(powerUp(line, 1), 0);
}

struct Refusal {
    std::string name;
    const char *line;
    friend void PrintTo(const Refusal &row, std::ostream *os) { *os << row.name; }
};

class NotACommand : public testing::TestWithParam<Refusal> {};

TEST_P(NotACommand, IsRefused) {
    std::string error;
    EXPECT_FALSE(sim::queueControlLine(GetParam().line, &error));
    // The message must quote the refused line as it was given.
    EXPECT_NE(error.find(GetParam().line), std::string::npos) << error;
}

// Most rows break one rule of a line that is otherwise good: "eject 0" has a valid slot, and
// "INSERT 0" differs from a command only in case.
INSTANTIATE_TEST_SUITE_P(
    Lines, NotACommand,
    testing::Values(Refusal{"InsertWithoutSlot", "insert"}, Refusal{"SlotNotANumber", "insert x"},
                    Refusal{"NegativeSlot", "remove -1"}, Refusal{"SlotTooLong", "remove 1234"},
                    Refusal{"FaultWithoutName", "fault"}, Refusal{"UnknownFault", "fault nothing"},
                    Refusal{"UnknownCommand", "eject 0"}, Refusal{"UpperCase", "INSERT 0"}),
    testsupport::RowName());

// The control FIFO read as the emulator reads it, with its log in a file.
class ControlFifo : public testing::Test {
  protected:
    void SetUp() override {
        // The log is opened first because startControl is handed the open file.
        log_ = std::fopen(logPath_.c_str(), "w");
        ASSERT_NE(log_, nullptr);
        std::string error;
        ASSERT_TRUE(sim::startControl(fifo_, log_, &error)) << error;
    }
    void TearDown() override {
        // Reading stops before the log is closed, as the reader writes to it. gtest runs TearDown
        // even after a failed SetUp, so log_ may still be null.
        sim::stopControl();
        if (log_ != nullptr)
            std::fclose(log_);
    }

    void send(const std::string &lines) {
        // Opening a FIFO for writing blocks until something has it open for reading, so
        // startControl must have succeeded first.
        const int writer = open(fifo_.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        size_t written = 0;
        // One write may take only part of a long text, so the rest is sent from where it stopped.
        while (written < lines.size()) {
            const ssize_t now = write(writer, lines.data() + written, lines.size() - written);
            ASSERT_GT(now, 0);
            written += static_cast<size_t>(now);
        }
        close(writer);
    }

    // The log once it holds text, or after 5 s.
    std::string logOnceItHas(const std::string &text) {
        std::string content = testsupport::readWholeFile(logPath_);
        // 500 waits of 10 ms make the 5 s. On a timeout the last content is returned, and the
        // caller's comparison reports it.
        for (int i = 0; i < 500 && content.find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            content = testsupport::readWholeFile(logPath_);
        }
        return content;
    }

  private:
    // Declared first because the two paths below are built from it, and members are initialised in
    // order of declaration.
    testsupport::TempHome home_;
    const std::string fifo_ = home_.dir() + "/control";
    const std::string logPath_ = home_.dir() + "/log";
    FILE *log_ = nullptr;
};

TEST_F(ControlFifo, LinesWrittenToTheFifoAreTakenAndLogged) {
    ReaderLine line;
    send("remove 1\nbogus\n");
    // Waiting for the log line also makes sure the command was taken before the power-ups below
    // test its effect.
    EXPECT_EQ(logOnceItHas("remove 1"), "control: remove 1\n");
    EXPECT_EQ(powerUp(line, 1), 251);
    EXPECT_EQ(powerUp(line, 0), 0);
    control("insert 1");
    EXPECT_EQ(powerUp(line, 1), 0);
}

TEST_F(ControlFifo, ALineTooLongIsSkippedAndNotEchoedWhole) {
    // A megabyte of "remove 1 " with no newline, then a command.
    std::string longLine;
    // Each copy is 9 bytes, so the loop ends at 111,112 copies, or 1,000,008 bytes.
    while (longLine.size() < 1000000)
        longLine += "remove 1 ";
    testing::internal::CaptureStderr();
    send(longLine + "\nremove 0\n");
    // Lines are read in order, so once "remove 0" is logged the long line has been dealt with and
    // the capture can end.
    const std::string taken = logOnceItHas("remove 0");
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(taken, "control: remove 0\n");
    EXPECT_NE(errors.find("longer than 256 bytes"), std::string::npos) << errors;
    // The bound shows that the megabyte itself is not repeated in the complaint.
    EXPECT_LT(errors.size(), 200u) << errors;
}

TEST_F(ControlFifo, ARefusedLineIsShownWithItsControlBytesNamed) {
    testing::internal::CaptureStderr();
    send("eject \x1B]0;x\x07\nremove 0\n");
    const std::string taken = logOnceItHas("remove 0");
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(taken, "control: remove 0\n");
    EXPECT_EQ(errors, "vurovod-sim: control: unknown command: eject <1B>]0;x<07>\n");
}

TEST(Control, TheFifoIsMadeForThisUserOnly) {
    testsupport::TempHome home;
    const std::string fifo = home.dir() + "/control";
    // With the umask cleared, the 0600 checked below has to come from startControl itself. The
    // umask belongs to the whole process, so it is restored before any assertion can leave the
    // test.
    const mode_t saved = umask(0);
    std::string error;
    const bool started = sim::startControl(fifo, nullptr, &error);
    umask(saved);
    ASSERT_TRUE(started) << error;
    sim::stopControl();
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Made once, it is taken again by the next run.
    EXPECT_TRUE(sim::startControl(fifo, nullptr, &error)) << error;
    sim::stopControl();
}

// What is at the path before the emulator starts; each is refused, left as it
// is, and no reading starts.
struct FoundThere {
    const char *name;
    void (*make)(const std::string &path);
    // Text that the error message must contain.
    const char *reason;
    friend void PrintTo(const FoundThere &row, std::ostream *os) { *os << row.name; }
};

class ControlFifoRefused : public testing::TestWithParam<FoundThere> {};

TEST_P(ControlFifoRefused, SaysWhy) {
    testsupport::TempHome home;
    const std::string fifo = home.dir() + "/control";
    GetParam().make(fifo);
    // A skip or a failed ASSERT inside make leaves only that function, so the test has to stop
    // here itself.
    if (IsSkipped() || HasFatalFailure())
        return;
    // lstat looks at the link itself, not its target, so a replaced link would show as a changed
    // mode.
    struct stat before;
    ASSERT_EQ(lstat(fifo.c_str(), &before), 0);

    std::string error;
    EXPECT_FALSE(sim::startControl(fifo, nullptr, &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    struct stat after;
    ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    // Refused, it left nothing running: a good FIFO is taken next.
    EXPECT_TRUE(sim::startControl(home.dir() + "/good", nullptr, &error)) << error;
    sim::stopControl();
}

INSTANTIATE_TEST_SUITE_P(
    Control, ControlFifoRefused,
    testing::Values(FoundThere{"AnotherUsersFifo",
                               [](const std::string &path) {
                                   ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                   if (chown(path.c_str(), 65534, 65534) != 0)
                                       GTEST_SKIP() << "giving the FIFO to another user needs root";
                               },
                               "another user's FIFO"},
                    FoundThere{"AFifoOthersMayWrite",
                               [](const std::string &path) {
                                   ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                   // chmod sets the mode exactly, whereas mkfifo's is cut by the
                                   // umask: under 022, 0622 would become 0600 and the row would
                                   // test nothing.
                                   ASSERT_EQ(chmod(path.c_str(), 0622), 0);
                               },
                               "open to other users"},
                    FoundThere{"AFifoTheGroupMayRead",
                               [](const std::string &path) {
                                   ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                                   ASSERT_EQ(chmod(path.c_str(), 0640), 0);
                               },
                               "open to other users"},
                    FoundThere{"AFile",
                               [](const std::string &path) {
                                   // If open fails it gives -1 and close then fails too, so one
                                   // assertion covers both calls.
                                   ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)),
                                             0);
                               },
                               "not a FIFO"},
                    FoundThere{"ALinkToAFifo",
                               [](const std::string &path) {
                                   // The target is a private FIFO of this user, so the link is the
                                   // only ground for refusal.
                                   ASSERT_EQ(mkfifo((path + ".real").c_str(), 0600), 0);
                                   ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
                               },
                               "not a FIFO"}),
    testsupport::RowName());

} // namespace
} // namespace e2e
