// SPDX-License-Identifier: Apache-2.0
// The library over a real pseudo-terminal: it opens the slave side by name
// while a scripted reader answers on the master side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "link/serial/comm.h"
#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

namespace {

// What the reader saw of one exchange.
struct ReaderSide {
    std::string received;
    termios settings{}; // the line as it was while the library held it
};

class PseudoTerminal : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(reader.ok());
        master = reader.masterFd();
        // The test's own descriptor of the line: settings are made and read
        // back through it, and it keeps the line up between opens.
        slave = reader.heldFd();
        slaveName = reader.port();
    }

    HANDLE openLine() {
        return CreateFileA(slaveName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    static void setReadTimeout(HANDLE handle, DWORD ms) {
        COMMTIMEOUTS timeouts{};
        ASSERT_EQ(GetCommTimeouts(handle, &timeouts), TRUE);
        timeouts.ReadTotalTimeoutConstant = ms;
        ASSERT_EQ(SetCommTimeouts(handle, &timeouts), TRUE);
    }

    // One ReadFile of one byte; count as ReadFile left it.
    static BOOL readOneByte(HANDLE handle, DWORD *count) {
        unsigned char byte = 0;
        *count = 99;
        return ReadFile(handle, &byte, 1, count, nullptr);
    }

    // Powers up slot 0 with the reader answering 3B 02 14, after noise.
    int powerUpSlot0(ReaderSide *side, const std::string &noise = std::string()) {
        // The line is read back while the library holds it.
        reader.answerWholeExchange(noise + "\x02"
                                           "0590003B0214B8"
                                           "\x03",
                                   [this, side] { tcgetattr(slave, &side->settings); });
        const int result = vuroVodPowerUp(0, atr, &atrLen, slaveName.c_str());
        reader.finish();
        side->received = reader.wire();
        return result;
    }

    kit::ScriptedReader reader;
    int master = -1;
    int slave = -1;
    std::string slaveName;
    unsigned char atr[254];
    uint32_t atrLen = 0;
};

TEST_F(PseudoTerminal, PowerUpOfSlot0PutsExactlyTheFrameBetweenTheSequencesOnTheWire) {
    ReaderSide side;
    ASSERT_EQ(powerUpSlot0(&side), 0);

    EXPECT_EQ(side.received, std::string(testsupport::openingSequence) +
                                 testsupport::powerUpSlot0Frame + testsupport::closingSequence);
    EXPECT_EQ(atrLen, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(atr), 4), std::string("\x3B\x02\x14\x00", 4));
}

// A pseudo-terminal has no modem lines and ignores CRTSCTS, but a UART with
// it set waits for a CTS that many reader cables do not wire.
TEST_F(PseudoTerminal, LineIsNineSixHundredEightNoneOneRawWithoutHardwareFlowControl) {
    // The line as another program may have left it: cooked, at another
    // speed, two stop bits, hardware flow control.
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_lflag |= ICANON | ECHO;
    before.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);

    ReaderSide side;
    ASSERT_EQ(powerUpSlot0(&side), 0);

    const termios &line = side.settings;
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & PARENB, 0u);
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

// A terminal starts with XON/XOFF on, as this one does: a 13 from the line
// would stop the library's output and its closing sequence would never leave.
TEST_F(PseudoTerminal, XonXoffBytesFromTheLineNeitherStopNorVanish) {
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    before.c_iflag |= IXON | IXOFF | IXANY;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);

    ReaderSide side;
    ASSERT_EQ(powerUpSlot0(&side, "\x13\x11\x13"), 0);

    EXPECT_EQ(side.received, std::string(testsupport::openingSequence) +
                                 testsupport::powerUpSlot0Frame + testsupport::closingSequence);
    EXPECT_EQ(side.settings.c_iflag & (IXON | IXOFF | IXANY), 0u);
}

// One read() may bring several bytes; each ReadFile of one byte hands out the
// next of them, and nothing kept outlives a purge or the handle.
TEST_F(PseudoTerminal, BytesOfOneBurstAreHandedOutOneAtATime) {
    const HANDLE line = openLine();
    ASSERT_NE(line, INVALID_HANDLE_VALUE);
    setReadTimeout(line, 2000);
    ASSERT_EQ(write(master, "ABC", 3), 3);

    std::string got;
    for (int i = 0; i < 3; ++i) {
        unsigned char byte = 0;
        DWORD count = 0;
        ASSERT_EQ(ReadFile(line, &byte, 1, &count, nullptr), TRUE);
        ASSERT_EQ(count, 1u);
        got += static_cast<char>(byte);
    }
    EXPECT_EQ(got, "ABC");
    setReadTimeout(line, 50);
    DWORD count = 0;
    EXPECT_EQ(readOneByte(line, &count), TRUE);
    EXPECT_EQ(count, 0u);
    CloseHandle(line);
}

// The bytes kept from the last read are shown only under the time-outs the
// port has (under others ReadFile, which would program them, must take them)
// and stay until taken: what is not taken, ReadFile hands out next.
TEST_F(PseudoTerminal, KeptBytesAreShownOnlyUnderThePortsOwnTimeOutsAndStayUntilTaken) {
    const HANDLE line = openLine();
    ASSERT_NE(line, INVALID_HANDLE_VALUE);
    setReadTimeout(line, 2000);
    COMMTIMEOUTS timeouts{};
    ASSERT_EQ(GetCommTimeouts(line, &timeouts), TRUE);
    ASSERT_EQ(write(master, "ABCD", 4), 4);
    DWORD count = 0;
    unsigned char byte = 0;
    ASSERT_EQ(ReadFile(line, &byte, 1, &count, nullptr), TRUE);
    ASSERT_EQ(byte, 'A');

    COMMTIMEOUTS others[3] = {timeouts, timeouts, timeouts};
    others[0].ReadTotalTimeoutConstant = 100;
    others[1].ReadIntervalTimeout = timeouts.ReadIntervalTimeout + 1;
    others[2].WriteTotalTimeoutConstant = 100;
    const unsigned char *kept = nullptr;
    for (const COMMTIMEOUTS &other : others)
        EXPECT_EQ(PeekKeptBytes(line, &other, &kept), 0u);
    ASSERT_EQ(PeekKeptBytes(line, &timeouts, &kept), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(kept), 3), "BCD");
    ASSERT_EQ(PeekKeptBytes(line, &timeouts, &kept), 3u) << "looking takes nothing";
    TakeKeptBytes(line, 2);
    ASSERT_EQ(ReadFile(line, &byte, 1, &count, nullptr), TRUE);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(byte, 'D');
    EXPECT_EQ(PeekKeptBytes(line, &timeouts, &kept), 0u) << "nothing is kept";

    ASSERT_EQ(write(master, "EF", 2), 2);
    ASSERT_EQ(ReadFile(line, &byte, 1, &count, nullptr), TRUE);
    ASSERT_EQ(byte, 'E');
    CloseHandle(line);
    EXPECT_EQ(PeekKeptBytes(line, &timeouts, &kept), 0u) << "F outlived the handle";
}

TEST_F(PseudoTerminal, PurgeAndCloseDropWhatWasReadAhead) {
    HANDLE line = openLine();
    ASSERT_NE(line, INVALID_HANDLE_VALUE);
    setReadTimeout(line, 2000);
    DWORD count = 0;
    ASSERT_EQ(write(master, "AB", 2), 2);
    ASSERT_EQ(readOneByte(line, &count), TRUE);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(PurgeComm(line, PURGE_RXCLEAR), TRUE);
    setReadTimeout(line, 50);
    EXPECT_EQ(readOneByte(line, &count), TRUE);
    EXPECT_EQ(count, 0u) << "B outlived the purge";

    setReadTimeout(line, 2000);
    ASSERT_EQ(write(master, "CD", 2), 2);
    ASSERT_EQ(readOneByte(line, &count), TRUE);
    ASSERT_EQ(count, 1u);
    CloseHandle(line);
    line = openLine();
    ASSERT_NE(line, INVALID_HANDLE_VALUE);
    setReadTimeout(line, 50);
    EXPECT_EQ(readOneByte(line, &count), TRUE);
    EXPECT_EQ(count, 0u) << "D outlived the handle";
    CloseHandle(line);
}

TEST_F(PseudoTerminal, SecondOpenOfAHeldPortIsRefusedUntilItIsClosed) {
    const HANDLE held = openLine();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openLine(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(CloseHandle(held), TRUE);

    const HANDLE again = openLine();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// A read of a line with nothing on it: one that times out succeeds with
// nothing read; after a hang-up it fails at once (a read that waited for its
// time-out would succeed with nothing read).
struct EmptyRead {
    const char *name;
    bool hangUp;
    DWORD timeoutMs;
    BOOL result;
};

std::ostream &operator<<(std::ostream &out, const EmptyRead &c) {
    return out << c.name;
}

class EmptyLine : public PseudoTerminal, public testing::WithParamInterface<EmptyRead> {};

TEST_P(EmptyLine, ReadsNothing) {
    const EmptyRead &c = GetParam();
    const HANDLE line = openLine();
    ASSERT_NE(line, INVALID_HANDLE_VALUE);
    setReadTimeout(line, c.timeoutMs);
    if (c.hangUp) {
        reader.hangUp();
        master = -1;
    }

    DWORD count = 0;
    EXPECT_EQ(readOneByte(line, &count), c.result);
    EXPECT_EQ(count, 0u);
    CloseHandle(line);
}

INSTANTIATE_TEST_SUITE_P(
    PseudoTerminal, EmptyLine,
    testing::Values(EmptyRead{"ThatTimesOutSucceedsWithNothingRead", false, 50, TRUE},
                    EmptyRead{"AfterTheReaderHangsUpFailsWithoutWaiting", true, 4000, FALSE}),
    testsupport::RowName());

TEST_F(PseudoTerminal, SecondCloseOfAHandleFailsAndClosesNothing) {
    const HANDLE first = openLine();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_EQ(CloseHandle(first), TRUE);
    const HANDLE second = openLine();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);

    EXPECT_EQ(CloseHandle(first), FALSE);
    DCB settings{};
    EXPECT_EQ(GetCommState(second, &settings), TRUE);
    EXPECT_EQ(CloseHandle(second), TRUE);
}

TEST_F(PseudoTerminal, PowerUpOnAPortThatCannotBeOpenedTimesOut) {
    // In a folder of the test's own: no other test's line is ever there.
    const kit::TempDir dir;
    const std::string missing = dir.path() + "/no-such-port";
    atrLen = 77;
    EXPECT_EQ(vuroVodPowerUp(0, atr, &atrLen, missing.c_str()), ERR_RECEIVE_TIMEOUT);
    EXPECT_EQ(atrLen, 77u);
}

} // namespace
