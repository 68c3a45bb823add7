// SPDX-License-Identifier: Apache-2.0
// The driver's pure parts: APDU cases, result codes, DEVICENAME and what the
// driver learns of a slot from each exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "apdu.h"
#include "device_name.h"
#include "line.h"
#include "port.h"
#include "presence.h"
#include "pty.h"
#include "support.h"
#include "vurovod.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Delivered means only that a reply came back whole, not that the command succeeded: 231 is the
// code used for a 6A 82 and still counts as delivered.
struct ReplyCase {
    std::string name;
    int result;
    pcsc::Reply reply;
};

class ResultCode : public testing::TestWithParam<ReplyCase> {};

TEST_P(ResultCode, SaysWhetherTheReplyArrived) {
    EXPECT_EQ(pcsc::replyOf(GetParam().result), GetParam().reply);
}

// Rows sit on both sides of the range: 0, 1 and 255 are delivered, -1 and 256 are not.
// ERR_UNLISTED_STATUS lies outside that range and has to be picked out by itself, as it reports a
// status that did arrive.
INSTANTIATE_TEST_SUITE_P(
    Library, ResultCode,
    testing::Values(ReplyCase{"Success", 0, pcsc::Reply::Delivered},
                    ReplyCase{"ListedLowest", 1, pcsc::Reply::Delivered},
                    ReplyCase{"Listed6A82", 231, pcsc::Reply::Delivered},
                    ReplyCase{"ListedHighest", 255, pcsc::Reply::Delivered},
                    ReplyCase{"Unlisted", ERR_UNLISTED_STATUS, pcsc::Reply::Delivered},
                    ReplyCase{"NoReply", ERR_RECEIVE_TIMEOUT, pcsc::Reply::Failed},
                    ReplyCase{"Abandoned", ERR_ABORTED, pcsc::Reply::Failed},
                    ReplyCase{"BadCheck", ERR_CHECKSUM, pcsc::Reply::Failed},
                    ReplyCase{"BadFrame", ERR_FORMAT, pcsc::Reply::Failed},
                    ReplyCase{"NotACode", 256, pcsc::Reply::Failed},
                    ReplyCase{"OtherNegative", -1, pcsc::Reply::Failed}),
    testsupport::RowName());

// Rows leave out the trailing fields they do not set, and these fall back to the values given
// below, which are therefore the defaults expected of the parser. In a refused row the port, slots
// and probe are placeholders that are never compared.
struct NameCase {
    std::string name;
    const char *deviceName;
    bool accepted;
    const char *port;
    int slots;
    int64_t probeMs;
    // With 0, a powered card that sits idle is not probed.
    int64_t probePoweredMs = 0;
    int64_t waitMs = pcsc::defaultWaitMs;
    int64_t logLevel = -1;
    int64_t getResponse = 1;
    int64_t chaining = pcsc::chainingOff;
};

class DeviceName : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, GivesThePortAndTheSlots) {
    const NameCase &row = GetParam();
    pcsc::DeviceName parsed{};
    // Stops the test on a mismatch, so the fields are not compared after a name was wrongly
    // refused.
    ASSERT_EQ(pcsc::parseDeviceName(row.deviceName, &parsed), row.accepted);
    if (!row.accepted)
        return;
    EXPECT_STREQ(parsed.port, row.port);
    EXPECT_EQ(parsed.slots, row.slots);
    EXPECT_EQ(parsed.probeMs, row.probeMs);
    EXPECT_EQ(parsed.probePoweredMs, row.probePoweredMs);
    EXPECT_EQ(parsed.waitMs, row.waitMs);
    EXPECT_EQ(parsed.logLevel, row.logLevel);
    EXPECT_EQ(parsed.getResponse, row.getResponse);
    EXPECT_EQ(parsed.chaining, row.chaining);
}

// A name of exactly maxPortName characters is already too long. The row below keeps a pointer into
// this string, so it has to live as long as the program.
const std::string longName(pcsc::maxPortName, 'x');

const int64_t probe = pcsc::defaultProbeMs;

// Limits are tested on both sides where there are two: 16 slots pass and 0 or 17 do not, a probe
// of 200 or 600000 ms passes and 199 or 600001 does not. A setting given twice is refused even
// with equal values. A colon alone does not end the port: in pci-0:1.0:slots=2 only slots=2 is
// taken off. An unknown name=value such as baud=9600 refuses the whole name instead of becoming
// part of the port.
INSTANTIATE_TEST_SUITE_P(
    ReaderConf, DeviceName,
    testing::Values(
        NameCase{"PortOnly", "/dev/ttyUSB0", true, "/dev/ttyUSB0", 1, probe},
        NameCase{"TwoSlots", "/dev/ttyUSB0:slots=2", true, "/dev/ttyUSB0", 2, probe},
        NameCase{"MostSlots", "/dev/ttyS1:slots=16", true, "/dev/ttyS1", 16, probe},
        NameCase{"SlotsAndProbe", "/dev/ttyS1:slots=2:probe=5000", true, "/dev/ttyS1", 2, 5000},
        NameCase{"ProbeAndSlots", "/dev/ttyS1:probe=200:slots=3", true, "/dev/ttyS1", 3, 200},
        NameCase{"SlowestProbe", "/dev/ttyS1:probe=600000", true, "/dev/ttyS1", 1, 600000},
        NameCase{"EverySetting", "/dev/ttyS1:slots=1:probe-powered=30000:wait=120000:log=3", true,
                 "/dev/ttyS1", 1, probe, 30000, 120000, 3},
        NameCase{"ProbePoweredAlone", "/dev/ttyS1:probe-powered=1000", true, "/dev/ttyS1", 1, probe,
                 1000},
        NameCase{"ProbePoweredTooFast", "/dev/ttyS1:probe-powered=999", false, "", 0, 0},
        NameCase{"WaitTooShort", "/dev/ttyS1:wait=999", false, "", 0, 0},
        NameCase{"WaitLongest", "/dev/ttyS1:wait=3600000", true, "/dev/ttyS1", 1, probe, 0,
                 3600000},
        NameCase{"LogTooHigh", "/dev/ttyS1:log=16", false, "", 0, 0},
        NameCase{"WaitTwice", "/dev/ttyS1:wait=5000:wait=5000", false, "", 0, 0},
        NameCase{"ColonInPort", "/dev/serial/by-path/pci-0:1.0:slots=2", true,
                 "/dev/serial/by-path/pci-0:1.0", 2, probe},
        // Network serial servers: the name goes to the library as it stands.
        NameCase{"Rfc2217", "rfc2217://reader.example:3333:slots=2:wait=5000", true,
                 "rfc2217://reader.example:3333", 2, probe, 0, 5000},
        NameCase{"SocketIpv6", "socket://[2001:db8::7]:3333:slots=1", true,
                 "socket://[2001:db8::7]:3333", 1, probe},
        NameCase{"NetworkBare", "socket://127.0.0.1:3333", true, "socket://127.0.0.1:3333", 1,
                 probe},
        NameCase{"NoSlots", "/dev/ttyS1:slots=0", false, "", 0, 0},
        NameCase{"TooManySlots", "/dev/ttyS1:slots=17", false, "", 0, 0},
        NameCase{"SlotsNotANumber", "/dev/ttyS1:slots=two", false, "", 0, 0},
        NameCase{"SlotsEmpty", "/dev/ttyS1:slots=", false, "", 0, 0},
        NameCase{"SlotsTrailing", "/dev/ttyS1:slots=2x", false, "", 0, 0},
        NameCase{"SlotsTwice", "/dev/ttyS1:slots=2:slots=2", false, "", 0, 0},
        NameCase{"ProbeTooFast", "/dev/ttyS1:probe=199", false, "", 0, 0},
        NameCase{"ProbeTooSlow", "/dev/ttyS1:probe=600001", false, "", 0, 0},
        NameCase{"UnknownSetting", "/dev/ttyS1:slots=2:baud=9600", false, "", 0, 0},
        NameCase{"GetResponseOff", "/dev/ttyS1:get-response=off", true, "/dev/ttyS1", 1, probe, 0,
                 pcsc::defaultWaitMs, -1, 0},
        NameCase{"ChainingAndGetResponse", "/dev/ttyS1:chaining=chain:get-response=on", true,
                 "/dev/ttyS1", 1, probe, 0, pcsc::defaultWaitMs, -1, 1, pcsc::chainingChain},
        NameCase{"Envelope", "/dev/ttyS1:slots=2:chaining=envelope", true, "/dev/ttyS1", 2, probe,
                 0, pcsc::defaultWaitMs, -1, 1, pcsc::chainingEnvelope},
        NameCase{"GetResponseNotAWord", "/dev/ttyS1:get-response=1", false, "", 0, 0},
        NameCase{"ChainingUnknown", "/dev/ttyS1:chaining=yes", false, "", 0, 0},
        NameCase{"ChainingEmpty", "/dev/ttyS1:chaining=", false, "", 0, 0},
        NameCase{"NoPort", ":slots=2", false, "", 0, 0}, NameCase{"Empty", "", false, "", 0, 0},
        NameCase{"Null", nullptr, false, "", 0, 0},
        NameCase{"PortTooLong", longName.c_str(), false, "", 0, 0}),
    testsupport::RowName());

using pcsc::CardState;
using pcsc::Heard;
using pcsc::Seen;

// One exchange and what the slot then shows.
enum class Step { PowerUp, PowerDown, CardReply, Probe };

// The status bytes matter only to the CardReply and Probe steps; the two power steps are not given
// them.
struct LearnCase {
    std::string name;
    CardState before;
    Step step;
    int result;
    unsigned char sw1, sw2;
    CardState after;
    // Two reports are kept because a report can change what the next one says. A card lost under a
    // session is reported absent once, even if a card is there, so that the session ends.
    Seen seen;      // the next report
    Seen seenAfter; // the report after that
};

class Learn : public testing::TestWithParam<LearnCase> {};

TEST_P(Learn, FromEachExchange) {
    const LearnCase &row = GetParam();
    pcsc::SlotPresence slot = pcsc::freshPresence(0);
    // Sets the starting state directly, without the exchanges that would lead to it. The times in
    // the slot stay those of a fresh one at 0.
    slot.card = row.before;
    switch (row.step) {
    case Step::PowerUp:
        pcsc::learnPowerUp(slot, row.result, 0);
        break;
    case Step::PowerDown:
        pcsc::learnPowerDown(slot, row.result, 0);
        break;
    case Step::CardReply:
        pcsc::learnCardReply(slot, row.result, row.sw1, row.sw2, 0);
        break;
    case Step::Probe:
        pcsc::learnProbe(slot, row.result, row.sw1, row.sw2, 0);
        break;
    }
    // The state is compared before the reports, and the two reports must stay in this order, as
    // the first one uses up a pending absence. For CardNotPowered they give Absent and then
    // Present.
    EXPECT_EQ(slot.card, row.after);
    EXPECT_EQ(pcsc::reportPresence(slot), row.seen);
    EXPECT_EQ(pcsc::reportPresence(slot), row.seenAfter);
}

// The result alone marks a missing card: rows pair it with 60 00 and with the older 01 00.
const int noCard = 0xFB;
// The reader's answer for a card that is there without power. In a slot believed powered it means
// that the session's card was taken out or reset.
const int notPowered = 0xE3;
// Stands for a status the library has a code for. The rows use it with several status words, 6A 82
// and 60 FF among them, so it does not tell who spoke.
const int listed = 0xE7;
const CardState powered = CardState::Powered;

// Silence weighs differently by step. After a power-up, a power-down or a probe it makes the state
// Unknown and a reader problem is reported, while after an application's command the card stays
// Powered and present, and a probe has to settle it. A refused power-up (0xA2) leaves the card
// present, because the reader did answer. A notPowered result hides the card for one report only
// if the slot was Powered before.
INSTANTIATE_TEST_SUITE_P(
    Presence, Learn,
    testing::Values(LearnCase{"PowerUpGivesAnswer", CardState::Unpowered, Step::PowerUp, 0, 0, 0,
                              powered, Seen::Present, Seen::Present},
                    LearnCase{"PowerUpNoCard", CardState::Unpowered, Step::PowerUp, noCard, 0, 0,
                              CardState::Absent, Seen::Absent, Seen::Absent},
                    LearnCase{"PowerUpRefused", CardState::Unpowered, Step::PowerUp, 0xA2, 0, 0,
                              CardState::Unpowered, Seen::Present, Seen::Present},
                    LearnCase{"PowerUpNoReply", CardState::Unpowered, Step::PowerUp,
                              ERR_RECEIVE_TIMEOUT, 0, 0, CardState::Unknown, Seen::ReaderProblem,
                              Seen::ReaderProblem},
                    LearnCase{"PowerDown", powered, Step::PowerDown, 0, 0, 0, CardState::Unpowered,
                              Seen::Present, Seen::Present},
                    LearnCase{"PowerDownNoCard", powered, Step::PowerDown, noCard, 0, 0,
                              CardState::Absent, Seen::Absent, Seen::Absent},
                    LearnCase{"PowerDownBadCheck", powered, Step::PowerDown, ERR_CHECKSUM, 0, 0,
                              CardState::Unknown, Seen::ReaderProblem, Seen::ReaderProblem},
                    LearnCase{"CardAnswers", powered, Step::CardReply, listed, 0x6A, 0x82, powered,
                              Seen::Present, Seen::Present},
                    LearnCase{"CardTakenOut", powered, Step::CardReply, noCard, 0x60, 0x00,
                              CardState::Absent, Seen::Absent, Seen::Absent},
                    LearnCase{"CardTakenOutOldCode", powered, Step::CardReply, noCard, 0x01, 0x00,
                              CardState::Absent, Seen::Absent, Seen::Absent},
                    // Taken out and put back, or reset: the session's card is gone once.
                    LearnCase{"CardNotPowered", powered, Step::CardReply, notPowered, 0x60, 0x06,
                              CardState::Unpowered, Seen::Absent, Seen::Present},
                    // Not powered by us: the card has not changed under a session.
                    LearnCase{"LeftCardNotPowered", CardState::Unpowered, Step::CardReply,
                              notPowered, 0x60, 0x06, CardState::Unpowered, Seen::Present,
                              Seen::Present},
                    LearnCase{"CommandNoReply", powered, Step::CardReply, ERR_RECEIVE_TIMEOUT, 0, 0,
                              powered, Seen::Present, Seen::Present},
                    LearnCase{"ProbeNoCard", CardState::Unpowered, Step::Probe, noCard, 0x60, 0x00,
                              CardState::Absent, Seen::Absent, Seen::Absent},
                    LearnCase{"ProbeCardThere", CardState::Absent, Step::Probe, notPowered, 0x60,
                              0x06, CardState::Unpowered, Seen::Present, Seen::Present},
                    // A power-down that did not take: the card answers, and is still watched.
                    LearnCase{"ProbeAnsweredByCard", CardState::Unpowered, Step::Probe, listed,
                              0x6D, 0x00, CardState::LeftPowered, Seen::Present, Seen::Present},
                    LearnCase{"ProbeNoReply", CardState::Absent, Step::Probe, ERR_RECEIVE_TIMEOUT,
                              0, 0, CardState::Unknown, Seen::ReaderProblem, Seen::ReaderProblem},
                    LearnCase{"PoweredProbeCardAnswers", powered, Step::Probe, listed, 0x6E, 0x00,
                              powered, Seen::Present, Seen::Present},
                    LearnCase{"PoweredProbeNoCard", powered, Step::Probe, noCard, 0x60, 0x00,
                              CardState::Absent, Seen::Absent, Seen::Absent},
                    LearnCase{"PoweredProbeSwapped", powered, Step::Probe, notPowered, 0x60, 0x06,
                              CardState::Unpowered, Seen::Absent, Seen::Present},
                    // The session's card may be reset or changed by the time the
                    // reader answers again: it is gone once.
                    LearnCase{"PoweredProbeNoReply", powered, Step::Probe, ERR_RECEIVE_TIMEOUT, 0,
                              0, CardState::Unknown, Seen::Absent, Seen::ReaderProblem}),
    testsupport::RowName());

// The verdict that learnCardReply returns, as against the state it leaves in the slot, which the
// Learn rows cover.
struct HeardCase {
    std::string name;
    int result;
    unsigned char sw1, sw2;
    Heard heard;
};

class CardReply : public testing::TestWithParam<HeardCase> {};

// The reader speaks with SW1 60 and with 01 00: never the card's answer.
TEST_P(CardReply, IsTheCardsAnswerOnlyWhenTheCardGaveIt) {
    const HeardCase &row = GetParam();
    pcsc::SlotPresence slot = pcsc::freshPresence(0);
    // A reply to an application's command presupposes a powered card, so each row starts from
    // there.
    slot.card = powered;
    EXPECT_EQ(pcsc::learnCardReply(slot, row.result, row.sw1, row.sw2, 0), row.heard);
}

// The result code cannot decide this by itself. The code listed is the card's answer with 6A 82
// and a failure with 60 FF, and ERR_UNLISTED_STATUS is the card's with 61 10 and a failure with 60
// 42.
INSTANTIATE_TEST_SUITE_P(
    Transmit, CardReply,
    testing::Values(HeardCase{"Success", 0, 0x90, 0x00, Heard::Card},
                    HeardCase{"FileNotFound", listed, 0x6A, 0x82, Heard::Card},
                    HeardCase{"MoreData", ERR_UNLISTED_STATUS, 0x61, 0x10, Heard::Card},
                    HeardCase{"NoCard", noCard, 0x60, 0x00, Heard::NoCard},
                    HeardCase{"OldNoCard", noCard, 0x01, 0x00, Heard::NoCard},
                    HeardCase{"NotPowered", notPowered, 0x60, 0x06, Heard::Failed},
                    HeardCase{"CheckError", 0x03, 0x60, 0x01, Heard::Failed},
                    HeardCase{"PsamFailed", listed, 0x60, 0xFF, Heard::Failed},
                    HeardCase{"Unlisted60", ERR_UNLISTED_STATUS, 0x60, 0x42, Heard::Failed},
                    HeardCase{"NoReply", ERR_RECEIVE_TIMEOUT, 0, 0, Heard::Failed}),
    testsupport::RowName());

// Probes come every 1200 ms until 60000 ms have passed without a change, then every 5000 ms. The
// last 0 keeps an idle powered card from being probed.
const pcsc::ProbePlan plan{1200, 5000, 60000, 0};

TEST(Probe, AnIdleSlotIsProbedFastForAMinuteAfterAChangeThenSlowly) {
    pcsc::SlotPresence slot = pcsc::freshPresence(0);
    // Nothing is known of a fresh slot, so its first probe is due at once.
    EXPECT_TRUE(pcsc::probeDue(slot, 0, plan));
    // Finding the card is a change, so the fast minute counts from 1000.
    pcsc::learnProbe(slot, notPowered, 0x60, 0x06, 1000);
    EXPECT_FALSE(pcsc::probeDue(slot, 1000 + 1199, plan));
    EXPECT_TRUE(pcsc::probeDue(slot, 1000 + 1200, plan));
    // Nothing has changed for a minute: a probe every 5 s.
    pcsc::learnProbe(slot, notPowered, 0x60, 0x06, 61000);
    // The probe at 61000 found the same state exactly 60000 ms after the change, and that already
    // counts as a full minute.
    EXPECT_FALSE(pcsc::probeDue(slot, 61000 + 4999, plan));
    EXPECT_TRUE(pcsc::probeDue(slot, 61000 + 5000, plan));
    // A removal: fast again.
    pcsc::learnProbe(slot, noCard, 0x60, 0x00, 70000);
    EXPECT_TRUE(pcsc::probeDue(slot, 70000 + 1200, plan));
}

TEST(Probe, APoweredCardIsProbedOnlyAfterAFailureOrWithTheOption) {
    pcsc::SlotPresence slot = pcsc::freshPresence(0);
    pcsc::learnPowerUp(slot, 0, 0);
    // An hour passes without a probe, as the plan has no interval for powered cards.
    EXPECT_FALSE(pcsc::probeDue(slot, 3600000, plan));
    pcsc::learnCardReply(slot, ERR_RECEIVE_TIMEOUT, 0, 0, 10);
    // Due in the same millisecond as the failure: a probe owed after a failure waits for no
    // interval.
    EXPECT_TRUE(pcsc::probeDue(slot, 10, plan));
    // The card's answer, even an error status such as 6E 00, shows that it is still there and
    // powered, and the owed probe is settled.
    pcsc::learnProbe(slot, listed, 0x6E, 0x00, 20);
    EXPECT_FALSE(pcsc::probeDue(slot, 3600000, plan));

    pcsc::ProbePlan optIn = plan;
    optIn.poweredIdleMs = 30000;
    // The idle time runs from the last exchange, the probe at 20, so the next is due at 30020 and
    // not a millisecond sooner.
    EXPECT_FALSE(pcsc::probeDue(slot, 20 + 29999, optIn));
    EXPECT_TRUE(pcsc::probeDue(slot, 20 + 30000, optIn));
    // The card has more to give, or wants another Le: the application goes on.
    for (const unsigned char sw1 : {0x61, 0x6C}) {
        pcsc::learnCardReply(slot, ERR_UNLISTED_STATUS, sw1, 0x10, 100000);
        // Neither status ends the exchange, so even an hour of silence brings no probe that could
        // come between the card's answer and the application's next command.
        EXPECT_FALSE(pcsc::probeDue(slot, 100000 + 3600000, optIn));
    }
    // 90 00 completes the command, and the idle time starts again from 200000.
    pcsc::learnCardReply(slot, 0, 0x90, 0x00, 200000);
    EXPECT_TRUE(pcsc::probeDue(slot, 200000 + 30000, optIn));

    // The probe a failure owes is settled as well by the card answering the
    // application's next command.
    pcsc::learnCardReply(slot, ERR_RECEIVE_TIMEOUT, 0, 0, 300000);
    pcsc::learnCardReply(slot, 0, 0x90, 0x00, 300010);
    // Checked with the plan that never probes an idle powered card, so a probe due here could only
    // be the one owed for the failure.
    EXPECT_FALSE(pcsc::probeDue(slot, 300010 + 3600000, plan));
}

// Such a card answers probes just as a powered one does, yet no session uses it. Were it taken for
// Powered, the plan would stop probing and its removal would go unseen.
TEST(Probe, ACardLeftPoweredByAFailedPowerDownIsStillWatched) {
    pcsc::SlotPresence slot = pcsc::freshPresence(0);
    pcsc::learnPowerUp(slot, 0, 0);
    pcsc::learnPowerDown(slot, 0x01, 100); // 60 02: the reader refused it
    // The refused power-down leaves the card's state in doubt, so a probe is due at once.
    ASSERT_TRUE(pcsc::probeDue(slot, 100, plan));
    pcsc::learnProbe(slot, listed, 0x6D, 0x00, 100);
    // The card has answered, and the fast interval still applies: the next probe is due at 1300.
    EXPECT_TRUE(pcsc::probeDue(slot, 100 + 1200, plan));
    pcsc::learnProbe(slot, noCard, 0x60, 0x00, 1300);
    EXPECT_EQ(pcsc::reportPresence(slot), Seen::Absent);
}

// Bytes one probe adds to the library's trace: its command and its reply
// line (measured under pcscd with bench/pcscd_figures.py --idle).
const int64_t traceBytesPerProbe = 116;

// Probes of an idle slot in an hour, with pcscd asking every 400 ms and the
// last change at the start.
int64_t probesInAnIdleHour(const pcsc::ProbePlan &schedule) {
    // The first probe, at 0, finds the card and so makes the last change of the hour. Every later
    // one returns the same result and leaves the schedule to slow down.
    pcsc::SlotPresence slot = pcsc::freshPresence(0);
    int64_t probes = 0;
    // Steps through 9000 polls. A probe can go out only on a poll, so an interval is rounded up to
    // a multiple of 400: 1200 stays as it is, 5000 becomes 5200.
    for (int64_t now = 0; now < 3600000; now += 400) {
        if (pcsc::probeDue(slot, now, schedule)) {
            // Tells the slot that the probe was made; without this the same probe would stay due
            // on every following poll.
            pcsc::learnProbe(slot, notPowered, 0x60, 0x06, now);
            ++probes;
        }
    }
    return probes;
}

TEST(Probe, AnIdleSlotGrowsTheTraceByUnder100KBAnHour) {
    pcsc::DeviceName name{};
    // A name without settings, so the figures hold for the default schedule. Changing a default
    // interval changes the count expected below.
    ASSERT_TRUE(pcsc::parseDeviceName("/dev/ttyS0", &name));
    const int64_t probes = probesInAnIdleHour(pcsc::planOf(name));
    // The fast probes run from 0 to 58800, which makes 50. The slow ones start at 64000 and fit
    // 680 times into the rest of the hour. 730 probes of 116 bytes are 84680 bytes.
    const int64_t bytes = probes * traceBytesPerProbe;
    // A minute at 1.2 s, then one every 5 s, which pcscd's 400 ms poll makes 5.2 s.
    EXPECT_EQ(probes, 50 + 680);
    EXPECT_LT(bytes, 100000);
    // Puts the figure into the test report as well, where it can be read without parsing the
    // output.
    testing::Test::RecordProperty("idle_trace_bytes_per_slot_and_hour", std::to_string(bytes));
    std::printf("one idle slot: %lld probes, %lld trace bytes an hour\n",
                static_cast<long long>(probes), static_cast<long long>(bytes));
}

using pcsc::JobEvent;
using pcsc::JobState;

// One step of the job's state machine. A row whose from and to are equal says that the event is
// ignored in that state.
struct JobCase {
    std::string name;
    JobState from;
    JobEvent event;
    JobState to;
};

class Job : public testing::TestWithParam<JobCase> {};

TEST_P(Job, MovesOnlyAsTheProtocolAllows) {
    EXPECT_EQ(pcsc::nextState(GetParam().from, GetParam().event), GetParam().to);
}

// Giving up depends on how far the job got. A job still Posted goes back to Idle and never runs,
// while a Running one cannot be recalled and becomes Abandoned. The port then takes no new job
// until the call returns, and that late result is dropped. Closing follows the same split: an Idle
// port is Closing at once, but one with a call still inside the library is Detached and is Gone
// only when the call returns.
INSTANTIATE_TEST_SUITE_P(
    Port, Job,
    testing::Values(
        JobCase{"Posted", JobState::Idle, JobEvent::Post, JobState::Posted},
        JobCase{"Taken", JobState::Posted, JobEvent::Take, JobState::Running},
        JobCase{"Finished", JobState::Running, JobEvent::Return, JobState::Finished},
        JobCase{"Collected", JobState::Finished, JobEvent::Collect, JobState::Idle},
        JobCase{"NeverStartedIsNotSentLate", JobState::Posted, JobEvent::GiveUp, JobState::Idle},
        JobCase{"GivenUp", JobState::Running, JobEvent::GiveUp, JobState::Abandoned},
        JobCase{"AbandonedReturnsDropped", JobState::Abandoned, JobEvent::Return, JobState::Idle},
        JobCase{"BusyTakesNoJob", JobState::Abandoned, JobEvent::Post, JobState::Abandoned},
        JobCase{"ClosedIdle", JobState::Idle, JobEvent::Close, JobState::Closing},
        JobCase{"ClosedInsideTheLibrary", JobState::Abandoned, JobEvent::Close, JobState::Detached},
        JobCase{"DetachedReturns", JobState::Detached, JobEvent::Return, JobState::Gone},
        JobCase{"RunningTakesNoSecondJob", JobState::Running, JobEvent::Post, JobState::Running}),
    testsupport::RowName());

} // namespace

namespace {

// A stuck call's line is hung up by the device it has open, not by what its
// path names by then: a DEVICENAME that is a symlink re-pointed meanwhile at
// another program's line leaves that line alone.
TEST(HangUp, TakesTheLineTheCallHasOpenNotWhatThePathNamesNow) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may hang a line up, as pcscd does";
    pty::Pair stuck;
    pty::Pair other;
    const char *what = "";
    ASSERT_TRUE(pty::openPair(&stuck, &what)) << what;
    ASSERT_TRUE(pty::openPair(&other, &what)) << what;
    testsupport::TempHome home;
    const std::string link = home.dir() + "/reader";
    ASSERT_EQ(symlink(stuck.path, link.c_str()), 0);
    // Taken while the link still leads to the stuck line, as the driver has to know the device
    // before the path can change.
    const dev_t device = pcsc::deviceAt(link.c_str());
    ASSERT_NE(device, 0u);
    // symlink does not replace an existing name, so the old link has to go first.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(other.path, link.c_str()), 0);

    // The path now leads to another device than the one remembered, so nothing may be hung up and
    // the call says so.
    EXPECT_FALSE(pcsc::hangUpLine(link.c_str(), device));
    // A write that still takes its byte shows the line is up; the return value alone would not
    // prove that it was left alone.
    EXPECT_EQ(write(other.slave, "x", 1), 1) << "the other program's line was hung up";

    // The same device number with a path that does lead to it: now the line is hung up, and writes
    // to its slave side fail.
    EXPECT_TRUE(pcsc::hangUpLine(stuck.path, device));
    EXPECT_EQ(write(stuck.slave, "x", 1), -1) << "the stuck call's line is still up";
    pty::closePair(&stuck);
    pty::closePair(&other);
}

// A listening socket on 127.0.0.1 at a port the kernel chooses, and a
// connection to it; the fds are closed with the object.
struct Server {
    // -1 marks an fd that was never opened, so the destructor can tell after a constructor that
    // stopped half way.
    int listener = -1;
    int client = -1;
    int accepted = -1;
    unsigned port = 0;
    // A constructor cannot hold a fatal assertion, so a failure shows only in accepted staying -1.
    // Tests must check that field before they rely on the connection.
    Server() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Binding to port 0 lets the kernel choose, and getsockname then writes the chosen port
        // into address. The connect below uses that same address, so the order matters.
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // One thread can do both ends: the kernel completes the connection from the listen queue,
        // so connect returns before accept is called.
        if (connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            accepted = accept(listener, nullptr, nullptr);
    }
    ~Server() {
        for (int fd : {client, accepted, listener})
            if (fd >= 0)
                close(fd);
    }
    // Whether the client's side was shut down: a read ends at once.
    bool clientShutDown() const {
        char byte = 0;
        // 0 means the end of the stream. On an open connection with nothing to read, MSG_DONTWAIT
        // makes recv return -1 at once instead of blocking the test.
        return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

// A call stuck on a silent reader behind a network server: the driver ends
// its read by shutting down the library's connection to that server, and no
// other connection of the process.
TEST(HangUpConnection, ShutsDownOnlyTheConnectionsToTheServerNamed) {
    Server stuck;
    // A second connection of the same process to the same address. Only its port differs, so this
    // shows that the port is compared too.
    Server other;
    ASSERT_GE(stuck.accepted, 0);
    ASSERT_GE(other.accepted, 0);
    const std::string name = "socket://127.0.0.1:" + std::to_string(stuck.port);
    EXPECT_TRUE(pcsc::hangUpConnection(name.c_str()));
    EXPECT_TRUE(stuck.clientShutDown());
    EXPECT_FALSE(other.clientShutDown()) << "another connection was shut down";
    // The port is that of an open connection but the address is not, so a match on the port alone
    // would shut down the wrong one.
    const std::string bracketed = "rfc2217://[::1]:" + std::to_string(other.port);
    EXPECT_FALSE(pcsc::hangUpConnection(bracketed.c_str())); // none open to it
    // Without a port the name points to no single server, and it must not match every connection
    // to that address.
    EXPECT_FALSE(pcsc::hangUpConnection("socket://127.0.0.1"));
    // Asked again, because the two refused calls above must not have touched this connection
    // either.
    EXPECT_FALSE(other.clientShutDown());
}

// Why the library found no reader: the log names what is wrong with the port.
TEST(DescribeLine, SaysWhatTheLibraryFoundThere) {
    // The expected texts are compared word for word, so a change to the wording of the log has to
    // be made here too.
    char text[128];
    // This one can be opened, so the message must come from the check for a terminal and not from
    // a failed open.
    pcsc::describeLine("/dev/null", text, sizeof text);
    EXPECT_STREQ(text, "the port is no serial device (not a terminal)");
    // The part after the colon is the system's own text for the error that open gave.
    pcsc::describeLine("/nonexistent/ttyUSB0", text, sizeof text);
    EXPECT_STREQ(text, "the port cannot be opened: No such file or directory");
    // The slave side of a pty is a terminal, so it passes both checks without any serial hardware.
    pty::Pair pair;
    const char *what = "";
    ASSERT_TRUE(pty::openPair(&pair, &what)) << what;
    pcsc::describeLine(pair.path, text, sizeof text);
    EXPECT_STREQ(text, "the port opens");
    pty::closePair(&pair);
}

} // namespace
