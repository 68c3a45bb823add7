// SPDX-License-Identifier: Apache-2.0
// The serial line of one exchange, seen through the scripted serial calls:
// how the port is opened and set, how every read attempt is prepared, how
// many attempts a byte gets and how the line is bracketed and closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_comm.h"
#include "library_state.h"
#include "support.h"
#include "vurovod.h"

namespace {

using testsupport::closingSequence;
using testsupport::framed;
using testsupport::openingSequence;
using testsupport::powerUpSlot0Frame;
using testsupport::replyFrame;

// Each test scripts what the fake serial layer will answer, runs one power-up of slot 0 and then
// judges the log of calls that the fake kept. The script has to be in place before powerUp(),
// which returns when the exchange is over; freshStart() in SetUp clears what an earlier test left.
// The plain tests look at opening, settings and time-outs, while the parameterised ones derive
// from the same fixture and vary the read failures, the replies and the results of closing.
const char portName[] = "/dev/ttyTEST";
// On the wire this is 16 characters: STX, 14 hex digits (length, status word, three data bytes,
// check byte) and ETX. The read counts below build on that size.
const std::string goodReply = replyFrame(0x90, 0x00, {0x3B, 0x02, 0x14});

class SerialLine : public testing::Test {
  protected:
    void SetUp() override { fake::freshStart(); }

    // The answer data is dropped: these tests look at the result and at the calls made on the way.
    int powerUp() {
        unsigned char atr[300];
        uint32_t atrLen = 0;
        return vuroVodPowerUp(0, atr, &atrLen, portName);
    }

    // The read attempts made for the reply: those programmed with its 2 s
    // time-out, not the reads that let the line fall silent after a failure.
    static size_t replyAttempts() { return fake::readsWaiting(2000); }

    // Positions in the log, in call order, and empty when the call was never made. They index
    // fake::calls() as well, so a test can step from a call to its neighbours.
    static std::vector<size_t> indicesOf(const std::string &name) {
        std::vector<size_t> found;
        const std::vector<std::string> names = fake::callNames();
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name)
                found.push_back(i);
        }
        return found;
    }
};

TEST_F(SerialLine, OpensTheNamedPortForReadAndWriteUnsharedWithPlainIo) {
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);

    const fake::OpenArguments &open = fake::openArguments();
    EXPECT_EQ(open.name, portName);
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    // Share mode 0 lets no second open of the port succeed while this one lasts.
    EXPECT_EQ(open.shareMode, 0u);
    EXPECT_FALSE(open.security);
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    // Without FILE_FLAG_OVERLAPPED, reads and writes block until they finish or time out.
    EXPECT_EQ(open.flags, 0u);
    EXPECT_FALSE(open.templateFile);
}

// The port as another program may have left it, hardware flow control on
// both ways: a reader whose cable wires neither CTS nor DSR would never get
// the command.
TEST_F(SerialLine, SetsNineSixHundredEightNoneOneWithoutHardwareFlowAndKeepsEveryOtherSetting) {
    // Speed, framing and hardware flow control start out different from what the exchange needs,
    // so a setting it forgot to change would show. The XON/XOFF fields get recognisable values
    // that must come back untouched.
    DCB port{};
    port.DCBlength = sizeof(DCB);
    port.BaudRate = 115200;
    port.fOutxCtsFlow = 1;
    port.fOutxDsrFlow = 1;
    port.fOutX = 1;
    port.fInX = 1;
    port.fRtsControl = RTS_CONTROL_HANDSHAKE;
    port.ByteSize = 7;
    port.Parity = EVENPARITY;
    port.StopBits = TWOSTOPBITS;
    port.XonChar = 0x11;
    port.XoffChar = 0x13;
    fake::portState(port);
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);

    const std::vector<std::string> names = fake::callNames();
    // Guards the iterator arithmetic below; the order checked next is also what makes calls 2, 3
    // and 4 the right ones to inspect.
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"CreateFileA", "GetCommState", "SetCommState", "PurgeComm",
                                        "WriteFile"}));
    const DCB &set = fake::calls()[2].state;
    EXPECT_EQ(set.BaudRate, 9600u);
    EXPECT_EQ(set.ByteSize, 8);
    EXPECT_EQ(set.Parity, NOPARITY);
    EXPECT_EQ(set.StopBits, ONESTOPBIT);
    EXPECT_EQ(set.DCBlength, port.DCBlength);
    EXPECT_EQ(set.fOutxCtsFlow, 0u);
    EXPECT_EQ(set.fOutxDsrFlow, 0u);
    // RTS is held on steadily in place of the handshake the port started with.
    EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(set.fOutX, port.fOutX);
    EXPECT_EQ(set.fInX, port.fInX);
    EXPECT_EQ(set.XonChar, port.XonChar);
    EXPECT_EQ(set.XoffChar, port.XoffChar);
    // The fake logs the purge flags as decimal text. Both directions are cleared before the
    // opening sequence goes out, so stale input cannot be taken for the reply.
    EXPECT_EQ(fake::calls()[3].bytes, std::to_string(PURGE_RXCLEAR | PURGE_TXCLEAR));
    EXPECT_EQ(fake::calls()[4].bytes, openingSequence);
}

TEST_F(SerialLine, ProgramsTheReadTimeoutsBeforeEveryAttemptAndKeepsTheWriteTimeouts) {
    // In the structure's order: read interval, read multiplier, read constant, write multiplier,
    // write constant. The first three must be replaced, while 10 and 11 must survive.
    fake::portTimeouts(COMMTIMEOUTS{7, 8, 9, 10, 11});
    // Two attempts that yield no byte, one timed out and one failed, show that retries are
    // prepared like first attempts. With the 16 reply bytes that makes 18 reads.
    fake::queueOutcome(fake::Read::Timeout);
    fake::queueOutcome(fake::Read::Fail);
    fake::queueBytes(goodReply);
    ASSERT_EQ(powerUp(), 0);

    const std::vector<size_t> reads = indicesOf("ReadFile");
    ASSERT_EQ(reads.size(), goodReply.size() + 2);
    EXPECT_EQ(indicesOf("SetCommTimeouts").size(), reads.size());
    for (size_t read : reads) {
        // The subtraction below is unsigned and would wrap for a read among the first three calls.
        ASSERT_GE(read, 3u);
        const fake::Call *before = &fake::calls()[read - 3];
        EXPECT_EQ(before[0].name, "GetCommTimeouts");
        EXPECT_EQ(before[1].name, "SetCommTimeouts");
        EXPECT_EQ(before[2].name, "GetCommTimeouts");
        const COMMTIMEOUTS &set = before[1].timeouts;
        EXPECT_EQ(set.ReadIntervalTimeout, 500u);
        EXPECT_EQ(set.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(set.ReadTotalTimeoutConstant, 2000u);
        EXPECT_EQ(set.WriteTotalTimeoutMultiplier, 10u);
        EXPECT_EQ(set.WriteTotalTimeoutConstant, 11u);
    }
}

TEST_F(SerialLine, SilentReaderIsGivenUpAfterOneHundredFiftyAttemptsOfTwoSeconds) {
    ASSERT_EQ(powerUp(), ERR_RECEIVE_TIMEOUT);

    EXPECT_EQ(replyAttempts(), 150u);
    unsigned long long waitedMs = 0;
    for (const fake::Call &call : fake::calls()) {
        // Leaves out time-outs set for other reads, such as those made after the failure until the
        // line is quiet.
        if (call.name == "SetCommTimeouts" && call.timeouts.ReadTotalTimeoutConstant == 2000) {
            EXPECT_EQ(call.timeouts.ReadTotalTimeoutMultiplier, 0u);
            waitedMs += call.timeouts.ReadTotalTimeoutConstant;
        }
    }
    // 150 attempts of 2000 ms each: five minutes in all.
    EXPECT_EQ(waitedMs, 300000u);
}

TEST_F(SerialLine, PortThatFailsToOpenEndsInTimeoutAfterEveryAttemptFails) {
    fake::failOpen();
    fake::queueBytes(goodReply); // never read: the handle is not valid
    ASSERT_EQ(powerUp(), ERR_RECEIVE_TIMEOUT);

    EXPECT_EQ(exchangeState.port, INVALID_HANDLE_VALUE);
    // This counts reads of any kind, so after the 150 attempts for the reply none follow on the
    // invalid handle.
    EXPECT_EQ(fake::readCalls(), 150u);
    // The open is not checked: the line is still set up, and bracketed.
    EXPECT_EQ(indicesOf("SetCommState").size(), 1u);
    EXPECT_EQ(indicesOf("PurgeComm").size(), 1u);
    EXPECT_EQ(fake::written(), std::string(openingSequence) + powerUpSlot0Frame + closingSequence);
    EXPECT_EQ(indicesOf("CloseHandle").size(), 1u);
}

TEST_F(SerialLine, PortWithoutSerialSettingsIsClosedAtOnceAndNeverUsed) {
    fake::notSerial();
    fake::queueBytes(goodReply); // never read: the handle was closed
    ASSERT_EQ(powerUp(), ERR_RECEIVE_TIMEOUT);

    EXPECT_EQ(exchangeState.port, INVALID_HANDLE_VALUE);
    const std::vector<std::string> names = fake::callNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "CreateFileA");
    EXPECT_EQ(names[1], "GetCommState");
    EXPECT_EQ(names[2], "CloseHandle");
    // From then on the exchange runs as on a port that failed to open: every
    // call fails at once on the closed handle.
    EXPECT_EQ(fake::readCalls(), 150u);
    // One close when the settings could not be read, and the usual one at the end of the exchange.
    EXPECT_EQ(indicesOf("CloseHandle").size(), 2u);
}

// Attempts per reply byte: how each attempt fails, how many fail before each
// byte, how much of the reply arrives at all.
struct AttemptCase {
    const char *name;
    // Also what the fake answers once the script has run out.
    fake::Read failure;
    int failuresBeforeEachByte;
    // Counted from the start of goodReply; fewer than its 16 characters leaves the frame
    // unfinished.
    size_t bytesSent;
    int result;
    // Attempts with the 2 s time-out, successful ones included.
    size_t reads;
};

// SerialLine is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class AttemptsPerByte : public SerialLine, public testing::WithParamInterface<AttemptCase> {};

TEST_P(AttemptsPerByte, AreCountedAfreshForEveryByte) {
    const AttemptCase &c = GetParam();
    fake::whenScriptEnds(c.failure);
    // Puts the failures in front of each byte separately, so a count carried over from one byte to
    // the next would reach the limit early.
    for (size_t i = 0; i < c.bytesSent; ++i) {
        for (int failure = 0; failure < c.failuresBeforeEachByte; ++failure)
            fake::queueOutcome(c.failure);
        fake::queueBytes(goodReply.substr(i, 1));
    }
    EXPECT_EQ(powerUp(), c.result);
    EXPECT_EQ(replyAttempts(), c.reads);
}

// Must stay below goodReply: within a file such constants are initialised in order of definition.
const size_t replyBytes = goodReply.size();

// 149 failures and one success make 150 attempts a byte, 2400 for the whole reply. With 150
// failures the attempts run out and the byte queued behind them is never read. A reader silent
// after five bytes costs 5 * 150 attempts for those and 150 more for the sixth, 900 in all.
INSTANTIATE_TEST_SUITE_P(
    SerialLine, AttemptsPerByte,
    testing::Values(AttemptCase{"TimeoutsJustBelowTheLimitBeforeEveryByte", fake::Read::Timeout,
                                149, replyBytes, 0, 150 * replyBytes},
                    AttemptCase{"FailedReadsJustBelowTheLimitBeforeEveryByte", fake::Read::Fail,
                                149, replyBytes, 0, 150 * replyBytes},
                    AttemptCase{"TimeoutsReachingTheLimitOnTheFirstByte", fake::Read::Timeout, 150,
                                replyBytes, ERR_RECEIVE_TIMEOUT, 150},
                    AttemptCase{"FailedReadsReachingTheLimitOnTheFirstByte", fake::Read::Fail, 150,
                                replyBytes, ERR_RECEIVE_TIMEOUT, 150},
                    AttemptCase{"ReaderFallingSilentMidFrame", fake::Read::Timeout, 149, 5,
                                ERR_RECEIVE_TIMEOUT, 5 * 150 + 150},
                    AttemptCase{"ReadsFailingMidFrame", fake::Read::Fail, 0, 5, ERR_RECEIVE_TIMEOUT,
                                5 + 150}),
    testsupport::RowName());

// Every way an exchange can end.
struct PathCase {
    const char *name;
    std::string reply;
    bool openFails;
    int result;
};

class EveryPath : public SerialLine, public testing::WithParamInterface<PathCase> {};

// The closing sequence and the close must come last, in that order, whether the exchange
// succeeded, was refused by status word or broke off in the reply.
TEST_P(EveryPath, BracketsTheFrameAndClosesThePortOnce) {
    const PathCase &c = GetParam();
    if (c.openFails)
        fake::failOpen();
    fake::queueBytes(c.reply);
    ASSERT_EQ(powerUp(), c.result);

    EXPECT_EQ(fake::written(), std::string(openingSequence) + powerUpSlot0Frame + closingSequence);
    const std::vector<std::string> names = fake::callNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 3], "ReadFile");
    EXPECT_EQ(names[names.size() - 2], "WriteFile"); // the closing sequence
    EXPECT_EQ(names[names.size() - 1], "CloseHandle");
    EXPECT_EQ(indicesOf("CloseHandle").size(), 1u);
}

// The two damaged frames differ in which check they fail: with length 05 the check byte should be
// B8, so B9 is wrong; with length 04 the XOR does give B9, so the length alone is at fault.
INSTANTIATE_TEST_SUITE_P(
    SerialLine, EveryPath,
    testing::Values(PathCase{"Success", goodReply, false, 0},
                    PathCase{"ListedStatusWord", replyFrame(0x6A, 0x82), false, 0xE7},
                    PathCase{"UnlistedStatusWord", replyFrame(0x90, 0x01), false,
                             ERR_UNLISTED_STATUS},
                    PathCase{"NoReply", "", false, ERR_RECEIVE_TIMEOUT},
                    PathCase{"ReplyAbandoned",
                             "\x02"
                             "05\x04",
                             false, ERR_ABORTED},
                    PathCase{"BadCheckByte", framed("0590003B0214B9"), false, ERR_CHECKSUM},
                    PathCase{"BadLengthByte", framed("0490003B0214B9"), false, ERR_FORMAT},
                    PathCase{"PortNotOpened", goodReply, true, ERR_RECEIVE_TIMEOUT}),
    testsupport::RowName());

// A close that fails is tried once more, and only after a success.
struct CloseCase {
    const char *name;
    std::string reply;
    // Handed out in order, one for each CloseHandle.
    std::vector<BOOL> closeResults;
    int result;
    // How many CloseHandle calls are expected, failed ones included.
    size_t closes;
};

class ClosingThePort : public SerialLine, public testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingThePort, IsRetriedOnlyWhenASuccessfulExchangeFailsToClose) {
    const CloseCase &c = GetParam();
    fake::closeResults(c.closeResults);
    fake::queueBytes(c.reply);
    ASSERT_EQ(powerUp(), c.result);

    const std::vector<size_t> closes = indicesOf("CloseHandle");
    EXPECT_EQ(closes.size(), c.closes);
    // Nothing else happens on the line once it is being closed.
    EXPECT_EQ(closes.back(), fake::calls().size() - 1);
    // Together with the line above, this places the closes as one unbroken run at the end of the
    // log: with two, they are its last two calls.
    EXPECT_EQ(closes.front(), fake::calls().size() - c.closes);
}

// Where both closes fail the result is still 0, as a reply already received counts as success. The
// failure rows script a failing close too, so an unwanted retry would show up as a second call.
INSTANTIATE_TEST_SUITE_P(
    SerialLine, ClosingThePort,
    testing::Values(
        CloseCase{"SuccessClosedAtTheFirstTry", goodReply, {TRUE}, 0, 1},
        CloseCase{"SuccessTriedOnceMoreWhenTheCloseFails", goodReply, {FALSE, TRUE}, 0, 2},
        CloseCase{"SuccessTriedNoMoreThanTwice", goodReply, {FALSE, FALSE}, 0, 2},
        CloseCase{"StatusWordFailureClosedOnce", replyFrame(0x6A, 0x82), {FALSE}, 0xE7, 1},
        CloseCase{"ReplyFailureClosedOnce", "", {FALSE}, ERR_RECEIVE_TIMEOUT, 1}),
    testsupport::RowName());

} // namespace
