// SPDX-License-Identifier: Apache-2.0
// The pcsc-lite IFD handler (API version 3) for the reader, built on the four
// exports of the vurovod library. Each slot of a port is a PC/SC reader of its
// own; the Lun's low 16 bits are the slot.
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "apdu.h"
#include "atr.h"
#include "device_name.h"
#include "line.h"
#include "log.h"
#include "port.h"
#include "presence.h"
#include "transfer.h"
#include "vurovod.h"

#define IFD_EXPORT extern "C" __attribute__((visibility("default")))

namespace pcsc {

namespace {

const int maxChannels = 64;
const DWORD slotMask = 0xFFFF;

// The command that asks the reader about a slot: to an unpowered card the
// reader answers it itself (60 06, or 60 00 without a card). A powered card
// gets it too, and CLA FF is one a card refuses without acting on it.
const ShortApdu probeApdu = {0xFF, 0x00, 0x00, 0x00, 0, nullptr, 0};

const char vendorName[] = "vurovod";
const char driverVersion[] = VUROVOD_PCSC_VERSION;
const DWORD ifdVersion = (VUROVOD_PCSC_VERSION_MAJOR << 24) | (VUROVOD_PCSC_VERSION_MINOR << 16) |
                         VUROVOD_PCSC_VERSION_PATCH;
// A serial line, in SCARD_ATTR_CHANNEL_ID's upper half.
const DWORD serialChannel = 0x0001;
// The longest command APDU the driver carries: without chaining, one
// frame's data in an extended APDU (its Le is asked for in pieces); with it,
// any.
const DWORD maxFramedInput = 4 + 3 + VUROVOD_MAX_COMMAND_DATA + 2;
const DWORD maxChainedInput = iso7816::maxApduLength;
// FEATURE_GET_TLV_PROPERTIES, answered by IFDHControl.
const DWORD tlvPropertiesCode = SCARD_CTL_CODE(3600 + FEATURE_GET_TLV_PROPERTIES);

struct Channel {
    bool inUse;
    DWORD lun;
    Port *port;
    int slot;
    SlotPresence presence;
    Seen told;      // what pcscd last heard, for the log
    int generation; // the port's departures the slot has started afresh after
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength;
};

pthread_mutex_t channelLock = PTHREAD_MUTEX_INITIALIZER;
Channel channels[maxChannels];

// pcscd closes its readers one after another (at its shutdown, every one):
// their power-downs wait this long in all, so that a reader that does not
// answer holds up the shutdown once, not once for every slot.
const int64_t closeBudgetMs = 10000;
// A close that starts this soon after the last one ended belongs to the
// same shutdown.
const int64_t closeRoundGapMs = 2000;
// Under channelLock.
int64_t closeRoundEndsMs = 0;
int64_t lastCloseEndedMs = -closeRoundGapMs - 1;

Channel *findChannel(DWORD lun) {
    pthread_mutex_lock(&channelLock);
    Channel *found = nullptr;
    for (Channel &channel : channels) {
        if (channel.inUse && channel.lun == lun)
            found = &channel;
    }
    pthread_mutex_unlock(&channelLock);
    return found;
}

RESPONSECODE openChannel(DWORD lun, const char *deviceName) {
    const char *shown = deviceName != nullptr ? deviceName : "(none)";
    DeviceName name;
    if (!parseDeviceName(deviceName, &name)) {
        say(logCritical,
            "DEVICENAME is not PORT[:slots=N][:probe=MS][:probe-powered=MS][:wait=MS][:log=N]"
            "[:get-response=on|off][:chaining=off|chain|envelope]: %s",
            shown);
        return IFD_COMMUNICATION_ERROR;
    }
    if (name.logLevel >= 0)
        setLogLevel(static_cast<int>(name.logLevel));
    const int slot = static_cast<int>(lun & slotMask);
    if (slot >= name.slots) {
        say(logCritical, "more slots asked for than DEVICENAME gives: %s", shown);
        return IFD_COMMUNICATION_ERROR;
    }
    if (findChannel(lun) != nullptr)
        return IFD_COMMUNICATION_ERROR;
    Port *port = attachPort(name);
    if (port == nullptr) {
        say(logCritical, "too many ports: %s", name.port);
        return IFD_COMMUNICATION_ERROR;
    }
    // A port that had readers closed takes new ones as usual. A missing port
    // is a reader without a card until the port appears (pcscd does not look
    // for serial readers again).
    pthread_mutex_lock(&port->callLock);
    port->closing = false;
    if (!port->reached && !port->away && !isNetworkName(name.port) && deviceAt(name.port) == 0) {
        say(logCritical, "no such serial port: %s: its readers show no card until it appears",
            name.port);
        port->away = port->awayTold = true;
    }
    const int generation = port->generation;
    pthread_mutex_unlock(&port->callLock);
    pthread_mutex_lock(&channelLock);
    Channel *free = nullptr;
    for (Channel &channel : channels) {
        if (!channel.inUse && free == nullptr)
            free = &channel;
    }
    if (free != nullptr)
        *free = Channel{true,          lun,        port, slot, freshPresence(monotonicMs()),
                        Seen::Present, generation, {},   0};
    pthread_mutex_unlock(&channelLock);
    if (free == nullptr) {
        detachPort(port);
        say(logCritical, "too many readers: %s", shown);
        return IFD_COMMUNICATION_ERROR;
    }
    return IFD_SUCCESS;
}

// The job of one library call for the channel's slot.
void prepare(Channel *channel, JobKind kind, const ShortApdu *apdu, Job *job) {
    job->kind = kind;
    job->slot = channel->slot;
    job->apdu = apdu != nullptr ? *apdu : ShortApdu{0, 0, 0, 0, 0, nullptr, 0};
    if (apdu != nullptr && apdu->lc > 0)
        std::memcpy(job->commandData, apdu->data, apdu->lc);
    job->result = 0;
    job->replyLength = 0;
    std::memset(job->sw, 0, sizeof job->sw);
}

// What a call says of the port: an answer brings an away port back; a
// call that came back without reaching the reader (the library gives up at
// once when the port cannot be opened or the server cannot be reached) sends
// it away when the port is gone, as does the silence of a reader that never
// answered. The caller holds callLock.
void follow(Port *port, Ran ran, const Job &job) {
    const bool returned = ran == Ran::Done || ran == Ran::Late;
    if (returned && VUROVOD_HAS_REPLY(job.result)) {
        if (port->away && port->awayTold)
            say(logCritical, "%s: the port is back: its readers answer again", port->name);
        port->away = port->awayTold = false;
        port->reached = true;
        port->backoffMs = 0;
        return;
    }
    char why[128] = "";
    bool gone = false;
    if (returned && job.result == ERR_RECEIVE_TIMEOUT && isNetworkName(port->name)) {
        std::snprintf(why, sizeof why, "the server cannot be reached or hung up");
        gone = true;
    } else if (returned && job.result == ERR_RECEIVE_TIMEOUT) {
        gone = lineAway(port->name, why, sizeof why);
    } else if (!returned && !port->reached) {
        std::snprintf(why, sizeof why, "the reader does not answer");
        gone = true;
    }
    if (!gone)
        return;
    if (port->away) {
        port->backoffMs = port->backoffMs * 2 < retryMostMs ? port->backoffMs * 2 : retryMostMs;
    } else {
        port->away = true;
        port->reached = false;
        ++port->generation;
        port->backoffMs = retryFirstMs;
        if (!port->awayTold)
            say(logCritical, "%s: the port is away (%s): its readers show no card until it answers",
                port->name, why);
        port->awayTold = true;
    }
    if (port->backoffMs < retryFirstMs)
        port->backoffMs = retryFirstMs;
    port->retryAtMs = monotonicMs() + port->backoffMs;
    port->awayDevice = isNetworkName(port->name) ? 0 : deviceAt(port->name);
}

// Whether an away port is to be tried now: when its backoff has passed, and
// a local port whose path names no device not before it does (at once when
// it names a new one).
bool retryDue(Port *port) {
    if (!isNetworkName(port->name)) {
        const dev_t device = deviceAt(port->name);
        if (device == 0)
            return false;
        if (device != port->awayDevice)
            return true;
    }
    return monotonicMs() >= port->retryAtMs;
}

// A slot whose port went away since it was last asked starts afresh: what it
// knew of its card is gone, and a session's card is told removed once.
void followPort(Channel *channel) {
    if (channel->generation == channel->port->generation)
        return;
    const bool session = holdsSessionCard(channel->presence);
    channel->presence = freshPresence(monotonicMs());
    channel->presence.removalPending = session;
    channel->atrLength = 0;
    channel->generation = channel->port->generation;
}

// One library call for the channel's slot, the caller holding the port.
Ran run(Channel *channel, JobKind kind, const ShortApdu *apdu, int64_t waitMs, Job *job) {
    prepare(channel, kind, apdu, job);
    const Ran ran = runJob(channel->port, job, waitMs);
    follow(channel->port, ran, *job);
    return ran;
}

// The result of a call as the driver takes it: a call that did not come
// back, or was busy, is a missing reply.
int resultOf(Ran ran, const Job &job) {
    return ran == Ran::Done || ran == Ran::Late ? job.result : ERR_RECEIVE_TIMEOUT;
}

// Powers the slot's card up or down. The driver's own power commands take
// a reply that came late, while the line settled: it is theirs.
int runPower(Channel *channel, JobKind kind, Job *job) {
    return resultOf(run(channel, kind, nullptr, powerWaitMs, job), *job);
}

RESPONSECODE powerDown(Channel *channel, int result) {
    learnPowerDown(channel->presence, result, monotonicMs());
    return replyOf(result) == Reply::Delivered ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

RESPONSECODE powerDown(Channel *channel) {
    Job job;
    return powerDown(channel, runPower(channel, JobKind::PowerDown, &job));
}

RESPONSECODE powerUpChannel(Channel *channel) {
    Job job;
    const int result = runPower(channel, JobKind::PowerUp, &job);
    // A reply that is no answer to reset is another command's, from a line
    // out of step: the power-up failed, and what the slot holds is asked.
    if (result == 0 &&
        iso7816::atrProblem(job.reply, job.replyLength) != iso7816::AtrProblem::None) {
        char why[96];
        iso7816::describeAtrProblem(job.reply, job.replyLength, why, sizeof why);
        say(logCritical,
            "%s slot %d: the reply to the power-up is no answer to reset (%s): the power-up "
            "failed",
            channel->port->name, channel->slot, why);
        unsettle(channel->port);
        learnPowerUp(channel->presence, ERR_FORMAT, monotonicMs());
        return IFD_COMMUNICATION_ERROR;
    }
    learnPowerUp(channel->presence, result, monotonicMs());
    if (replyOf(result) == Reply::Failed)
        return IFD_COMMUNICATION_ERROR;
    if (result != 0)
        return IFD_ERROR_POWER_ACTION;
    // pcscd keeps MAX_ATR_SIZE bytes of an answer to reset; the rest is cut.
    DWORD length = job.replyLength;
    if (length > MAX_ATR_SIZE) {
        say(logCritical, "%s slot %d: an answer to reset of %lu bytes is cut to %d",
            channel->port->name, channel->slot, static_cast<unsigned long>(length), MAX_ATR_SIZE);
        length = MAX_ATR_SIZE;
    }
    std::memcpy(channel->atr, job.reply, length);
    channel->atrLength = length;
    return IFD_SUCCESS;
}

// How long this close may wait for a power-down: what is left of the
// shutdown's budget (a close long after the last one starts a new one).
int64_t closeTimeLeft() {
    const int64_t now = monotonicMs();
    pthread_mutex_lock(&channelLock);
    if (now - lastCloseEndedMs > closeRoundGapMs)
        closeRoundEndsMs = now + closeBudgetMs;
    const int64_t left = closeRoundEndsMs - now;
    pthread_mutex_unlock(&channelLock);
    return left;
}

// The round of closes ends with the last reader, or with a pause.
void closeEnded() {
    pthread_mutex_lock(&channelLock);
    bool open = false;
    for (const Channel &channel : channels)
        open = open || channel.inUse;
    lastCloseEndedMs = open ? monotonicMs() : -closeRoundGapMs - 1;
    pthread_mutex_unlock(&channelLock);
}

// A card is not left powered by a reader that goes away, as far as the
// shutdown's budget allows; a reader that has stopped answering is not asked.
void powerDownAtClose(Channel *channel) {
    Port *port = channel->port;
    if (channel->presence.card == CardState::Absent || port->away)
        return;
    const bool answering = !port->closeUnanswered && !isSilent(port);
    const int64_t left = answering ? closeTimeLeft() : 0;
    const int64_t longest = powerWaitMs + (isSettled(port) ? 0 : settleAllowanceMs);
    const int64_t bound = left < longest ? left : longest;
    if (bound <= 0) {
        say(logCritical, "%s slot %d: closed without powering the card down: %s", port->name,
            channel->slot,
            answering ? "the time for power-downs at close is spent"
                      : "the reader does not answer");
        return;
    }
    Job job;
    prepare(channel, JobKind::PowerDown, nullptr, &job);
    const Ran ran = runJobWithin(port, &job, bound);
    if (ran != Ran::Done)
        port->closeUnanswered = true;
    powerDown(channel, resultOf(ran, job));
}

RESPONSECODE closeChannel(DWORD lun) {
    Channel *channel = findChannel(lun);
    if (channel == nullptr)
        return IFD_COMMUNICATION_ERROR;
    Port *port = channel->port;
    pthread_mutex_lock(&port->callLock);
    port->closing = true;
    powerDownAtClose(channel);
    pthread_mutex_lock(&channelLock);
    channel->inUse = false;
    pthread_mutex_unlock(&channelLock);
    pthread_mutex_unlock(&port->callLock);
    detachPort(port);
    closeEnded();
    return IFD_SUCCESS;
}

RESPONSECODE power(Channel *channel, DWORD action, PUCHAR atr, PDWORD atrLength) {
    const DWORD capacity = atrLength != nullptr ? *atrLength : 0;
    if (atrLength != nullptr)
        *atrLength = 0;
    if (action != IFD_POWER_UP && action != IFD_POWER_DOWN && action != IFD_RESET)
        return IFD_NOT_SUPPORTED;
    followPort(channel);
    channel->atrLength = 0;
    // Nothing is powered on a port that is away.
    if (channel->port->away)
        return action == IFD_POWER_DOWN ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
    RESPONSECODE code = IFD_SUCCESS;
    // The reader has no warm reset: a reset is a power-down and a power-up.
    if (action == IFD_POWER_DOWN || action == IFD_RESET)
        code = powerDown(channel);
    if (action == IFD_POWER_DOWN || code != IFD_SUCCESS)
        return code;
    code = powerUpChannel(channel);
    if (code != IFD_SUCCESS)
        return code;
    if (atr == nullptr || atrLength == nullptr || capacity < channel->atrLength)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(atr, channel->atr, channel->atrLength);
    *atrLength = channel->atrLength;
    return IFD_SUCCESS;
}

// What a probe's reply says, as a result code. The reader answers the probe
// with a status word alone: a reply with data is another command's, from a
// line out of step.
int probeResult(Channel *channel, Ran ran, const Job &job) {
    const int result = resultOf(ran, job);
    if (replyOf(result) == Reply::Delivered && job.replyLength > 0) {
        unsettle(channel->port);
        return ERR_FORMAT;
    }
    return result;
}

// Probes the channel's slot and learns from it; false when the reader gave
// no valid answer. A spoilt reply is asked for once more before that (the
// library has let the line settle meanwhile); a reader that gave no reply
// at all within the wait is not asked again.
bool probeSlot(Channel *channel) {
    Job job;
    int result = ERR_RECEIVE_TIMEOUT;
    Ran ran = Ran::TimedOut;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ran = run(channel, JobKind::Command, &probeApdu, probeWaitMs, &job);
        result = probeResult(channel, ran, job);
        say(logPeriodic, "%s slot %d: probed: %d %02X %02X", channel->port->name, channel->slot,
            result, job.sw[0], job.sw[1]);
        if (replyOf(result) == Reply::Delivered || (ran != Ran::Done && ran != Ran::Late) ||
            channel->port->away)
            break;
    }
    learnProbe(channel->presence, result, job.sw[0], job.sw[1], monotonicMs());
    if (replyOf(result) == Reply::Failed)
        return false;
    trustLine(channel->port, ran == Ran::Done);
    return true;
}

// Where a probe that only brings the line back into step is harmless: a
// slot of the port whose card the driver does not hold powered (the reader
// answers it itself), else the channel's own slot unless its card has more
// to give the application (61 XX, 6C XX). nullptr: none is.
Channel *settlingSlot(Channel *channel) {
    Channel *found = nullptr;
    pthread_mutex_lock(&channelLock);
    for (Channel &other : channels) {
        const CardState card = other.presence.card;
        if (found == nullptr && other.inUse && other.port == channel->port &&
            (card == CardState::Absent || card == CardState::Unpowered))
            found = &other;
    }
    pthread_mutex_unlock(&channelLock);
    if (found == nullptr && !channel->presence.replyPending)
        found = channel;
    return found;
}

// Before an application's command: what a failed exchange left in doubt is
// asked first, so that the library settles the line on a probe and the slot
// is known to hold the session's card. False when the reader gave no valid
// answer: nothing more is sent.
bool settleFirst(Channel *channel) {
    if (channel->presence.unverified)
        return probeSlot(channel);
    if (isSettled(channel->port))
        return true;
    Channel *settling = settlingSlot(channel);
    if (settling == nullptr)
        return true; // the command itself settles the line: its reply is checked
    if (probeSlot(settling))
        return true;
    channel->presence.unverified = true;
    return false;
}

// One frame of an application's command, the caller holding the port.
struct Sending {
    Channel *channel;
    RESPONSECODE code; // why the transfer was stopped
};

bool stop(Sending &sending, RESPONSECODE code) {
    sending.code = code;
    return false;
}

// Sends one frame of a transfer. A session whose card is gone (taken out,
// put back, reset, or not known since a failure) hears so before anything
// else, and nothing is sent: the driver never powers a card for a session's
// command. Every frame is settled and learnt from as a command of its own.
bool sendFrame(void *context, const iso7816::Frame &frame, iso7816::FrameReply *reply) {
    Sending &sending = *static_cast<Sending *>(context);
    Channel *channel = sending.channel;
    followPort(channel);
    SlotPresence &presence = channel->presence;
    // A port that is away holds no card.
    if (channel->port->away)
        return stop(sending, IFD_ICC_NOT_PRESENT);
    const bool settled = presence.removalPending || settleFirst(channel);
    if (!holdsSessionCard(presence)) {
        if (presence.card == CardState::Unknown && !presence.removalPending)
            return stop(sending, IFD_COMMUNICATION_ERROR);
        if (presence.card != CardState::Absent)
            loseSessionCard(presence, monotonicMs());
        return stop(sending, IFD_ICC_NOT_PRESENT);
    }
    if (channel->port->away)
        return stop(sending, IFD_ICC_NOT_PRESENT);
    if (!settled)
        return stop(sending, IFD_COMMUNICATION_ERROR);
    const ShortApdu apdu{frame.cla, frame.ins, frame.p1, frame.p2, frame.lc, frame.data, frame.le};
    Job job;
    const Ran ran = run(channel, JobKind::Command, &apdu, channel->port->settings.waitMs, &job);
    if (channel->port->away)
        return stop(sending, IFD_ICC_NOT_PRESENT);
    // A reply that came after the command's wait is not the application's any
    // more: it has been told of the failure.
    const int result = ran == Ran::Done ? job.result : ERR_RECEIVE_TIMEOUT;
    switch (learnCardReply(presence, result, job.sw[0], job.sw[1], monotonicMs())) {
    case Heard::Card:
        break;
    case Heard::NoCard:
        return stop(sending, IFD_ICC_NOT_PRESENT);
    case Heard::Failed:
        // The session's card taken out and put back, or reset: a removal.
        return stop(sending,
                    presence.removalPending ? IFD_ICC_NOT_PRESENT : IFD_COMMUNICATION_ERROR);
    }
    reply->result = result;
    reply->length = job.replyLength < VUROVOD_MAX_RESPONSE ? job.replyLength : VUROVOD_MAX_RESPONSE;
    std::memcpy(reply->data, job.reply, reply->length);
    reply->sw[0] = job.sw[0];
    reply->sw[1] = job.sw[1];
    return true;
}

iso7816::TransferOptions transferOptions(const DeviceName &settings) {
    const iso7816::Chaining chaining = settings.chaining == chainingChain ? iso7816::Chaining::Chain
                                       : settings.chaining == chainingEnvelope
                                           ? iso7816::Chaining::Envelope
                                           : iso7816::Chaining::Off;
    return iso7816::TransferOptions{settings.getResponse != 0, chaining};
}

// What the application hears of a transfer that ended without an answer.
RESPONSECODE transferFailed(Channel *channel, const iso7816::TransferOutcome &outcome,
                            const Sending &sending) {
    char why[160];
    iso7816::describeTransferProblem(outcome, why, sizeof why);
    switch (outcome.problem) {
    case iso7816::TransferProblem::None:
        return IFD_SUCCESS;
    case iso7816::TransferProblem::Malformed:
        return IFD_COMMUNICATION_ERROR;
    case iso7816::TransferProblem::CommandTooLong:
        say(logInfo, "%s slot %d: refused: %s (:chaining=chain or :chaining=envelope)",
            channel->port->name, channel->slot, why);
        return IFD_NOT_SUPPORTED;
    case iso7816::TransferProblem::Stopped:
        return sending.code;
    case iso7816::TransferProblem::OverBuffer:
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    case iso7816::TransferProblem::NoReply:
    case iso7816::TransferProblem::OverLe:
    case iso7816::TransferProblem::OverLimit:
    case iso7816::TransferProblem::Endless:
        break;
    }
    say(logCritical, "%s slot %d: the command failed: %s", channel->port->name, channel->slot, why);
    return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE transmit(Channel *channel, const unsigned char *command, DWORD commandLength,
                      PUCHAR response, PDWORD responseLength) {
    const DWORD capacity = *responseLength;
    *responseLength = 0;
    Port *port = channel->port;
    Sending sending{channel, IFD_SUCCESS};
    // The answer is joined in the port's buffer, so that a transfer that
    // fails half-way leaves the application's untouched.
    const iso7816::TransferOutcome outcome =
        iso7816::transferApdu(command, commandLength, transferOptions(port->settings), sendFrame,
                              &sending, port->answer, sizeof port->answer);
    if (outcome.problem != iso7816::TransferProblem::None)
        return transferFailed(channel, outcome, sending);
    if (capacity < outcome.length + 2)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(response, port->answer, outcome.length);
    response[outcome.length] = outcome.sw[0];
    response[outcome.length + 1] = outcome.sw[1];
    *responseLength = static_cast<DWORD>(outcome.length + 2);
    return IFD_SUCCESS;
}

const char *textOf(Seen seen) {
    switch (seen) {
    case Seen::Present:
        return "a card is present";
    case Seen::Absent:
        return "no card";
    case Seen::ReaderProblem:
        break;
    }
    return "the reader does not answer";
}

// Tells pcscd what is known, and the log what changed.
RESPONSECODE seen(Channel *channel) {
    // The slots of a port that is away show no card; what pcscd is to hear of
    // a session's card is told by that.
    if (channel->port->away)
        channel->presence.removalPending = false;
    Seen now = channel->port->away ? Seen::Absent : reportPresence(channel->presence);
    // pcscd drops a reader whose first presence check fails: until a reader
    // on the port has answered, what is not known is no card.
    if (now == Seen::ReaderProblem && !channel->port->reached)
        now = Seen::Absent;
    if (now != channel->told) {
        char why[128] = "";
        if (now == Seen::ReaderProblem)
            describeLine(channel->port->name, why, sizeof why);
        say(now == Seen::ReaderProblem ? logCritical : logInfo, "%s slot %d: %s%s%s",
            channel->port->name, channel->slot, textOf(now), *why != '\0' ? ": " : "", why);
        channel->told = now;
    }
    switch (now) {
    case Seen::Present:
        return IFD_ICC_PRESENT;
    case Seen::Absent:
        return IFD_ICC_NOT_PRESENT;
    case Seen::ReaderProblem:
        break;
    }
    return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE presence(Channel *channel) {
    // Another slot's call holds the port: what is known will do.
    if (pthread_mutex_trylock(&channel->port->callLock) != 0)
        return seen(channel);
    // A port whose readers pcscd is closing is not kept waiting by probes.
    Port *port = channel->port;
    followPort(channel);
    const bool due = port->away
                         ? retryDue(port)
                         : probeDue(channel->presence, monotonicMs(), planOf(port->settings));
    if (!port->closing && due)
        probeSlot(channel);
    const RESPONSECODE code = seen(channel);
    pthread_mutex_unlock(&channel->port->callLock);
    return code;
}

RESPONSECODE putBytes(PDWORD length, PUCHAR value, const void *bytes, DWORD count) {
    if (*length < count)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    *length = count;
    std::memcpy(value, bytes, count);
    return IFD_SUCCESS;
}

RESPONSECODE answerOneByte(PDWORD length, PUCHAR value, unsigned char byte) {
    return putBytes(length, value, &byte, 1);
}

// A number attribute: PC/SC's DWORD of 32 bits, in the host's byte order
// (pcsc-lite's own DWORD is wider on 64-bit hosts; applications read four bytes).
RESPONSECODE putNumber(PDWORD length, PUCHAR value, uint32_t number) {
    return putBytes(length, value, &number, sizeof number);
}

RESPONSECODE cardCapability(Channel *channel, DWORD tag, PDWORD length, PUCHAR value) {
    pthread_mutex_lock(&channel->port->callLock);
    RESPONSECODE code = IFD_ERROR_TAG;
    const CardState card = channel->presence.card;
    if (tag == TAG_IFD_ATR || tag == SCARD_ATTR_ATR_STRING)
        code = putBytes(length, value, channel->atr, channel->atrLength);
    else if (tag == SCARD_ATTR_ICC_PRESENCE)
        // 0 no card, 2 a card (the reader cannot tell "inserted" from "swallowed").
        code = answerOneByte(length, value, card == CardState::Absent ? 0 : 2);
    else if (tag == SCARD_ATTR_ICC_INTERFACE_STATUS)
        code = answerOneByte(length, value,
                             card == CardState::Powered || card == CardState::LeftPowered ? 1 : 0);
    pthread_mutex_unlock(&channel->port->callLock);
    return code;
}

RESPONSECODE capability(Channel *channel, DWORD tag, PDWORD length, PUCHAR value) {
    switch (tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING:
    case SCARD_ATTR_ICC_PRESENCE:
    case SCARD_ATTR_ICC_INTERFACE_STATUS:
        return cardCapability(channel, tag, length, value);
    case TAG_IFD_SLOTS_NUMBER:
        return answerOneByte(length, value,
                             static_cast<unsigned char>(channel->port->settings.slots));
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        return answerOneByte(length, value, maxPorts);
    case TAG_IFD_THREAD_SAFE:
        // Readers on different ports may be used at once: the library takes
        // calls on different ports from different threads, and the driver
        // takes the calls on one port one at a time.
        return answerOneByte(length, value, 1);
    case TAG_IFD_SLOT_THREAD_SAFE:
        // The slots of one port share one line: one exchange at a time.
        return answerOneByte(length, value, 0);
    case SCARD_ATTR_VENDOR_NAME:
        return putBytes(length, value, vendorName, sizeof vendorName);
    case SCARD_ATTR_VENDOR_IFD_VERSION:
        return putNumber(length, value, ifdVersion);
    case SCARD_ATTR_MAXINPUT:
        return putNumber(length, value,
                         channel->port->settings.chaining == chainingOff ? maxFramedInput
                                                                         : maxChainedInput);
    case SCARD_ATTR_CHANNEL_ID:
        return putNumber(length, value, serialChannel << 16);
    default:
        return IFD_ERROR_TAG;
    }
}

// The TLV properties: the most command data of an extended APDU (with
// chaining any, else 0: short APDUs, whose answers the driver joins), and
// the driver's version.
RESPONSECODE tlvProperties(const Channel *channel, PUCHAR out, DWORD capacity, LPDWORD returned) {
    const size_t versionLength = sizeof driverVersion - 1;
    const uint32_t maxData =
        channel->port->settings.chaining == chainingOff ? 0 : iso7816::maxCommandData;
    unsigned char tlv[2 + 4 + 2 + versionLength] = {PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize, 4};
    for (int i = 0; i < 4; ++i) // little-endian, as the PC/SC TLV properties give numbers
        tlv[2 + i] = static_cast<unsigned char>(maxData >> (8 * i));
    tlv[6] = PCSCv2_PART10_PROPERTY_sFirmwareID;
    tlv[7] = static_cast<unsigned char>(versionLength);
    std::memcpy(tlv + 8, driverVersion, versionLength);
    if (out == nullptr || capacity < sizeof tlv)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, tlv, sizeof tlv);
    *returned = sizeof tlv;
    return IFD_SUCCESS;
}

// The features: only FEATURE_GET_TLV_PROPERTIES, as tag, length 4 and the
// control code in big-endian order. The reader has no PIN pad and no display.
RESPONSECODE features(PUCHAR out, DWORD capacity, LPDWORD returned) {
    const unsigned char feature[6] = {FEATURE_GET_TLV_PROPERTIES,
                                      4,
                                      static_cast<unsigned char>(tlvPropertiesCode >> 24),
                                      static_cast<unsigned char>(tlvPropertiesCode >> 16),
                                      static_cast<unsigned char>(tlvPropertiesCode >> 8),
                                      static_cast<unsigned char>(tlvPropertiesCode)};
    if (out == nullptr || capacity < sizeof feature)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, feature, sizeof feature);
    *returned = sizeof feature;
    return IFD_SUCCESS;
}

// Runs call on the channel of lun with its port held.
template <typename Call> RESPONSECODE withPort(DWORD lun, Call call) {
    Channel *channel = findChannel(lun);
    if (channel == nullptr)
        return IFD_COMMUNICATION_ERROR;
    pthread_mutex_lock(&channel->port->callLock);
    const RESPONSECODE code = call(channel);
    pthread_mutex_unlock(&channel->port->callLock);
    return code;
}

} // namespace

} // namespace pcsc

using namespace pcsc;

IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    return openChannel(Lun, DeviceName);
}

IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    (void)Lun;
    say(logCritical, "channel %lu: give the serial port as DEVICENAME",
        static_cast<unsigned long>(Channel));
    return IFD_NOT_SUPPORTED;
}

IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    return closeChannel(Lun);
}

IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    Channel *channel = findChannel(Lun);
    if (channel == nullptr || Length == nullptr || Value == nullptr)
        return IFD_COMMUNICATION_ERROR;
    return capability(channel, Tag, Length, Value);
}

IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    (void)Tag;
    (void)Length;
    (void)Value;
    Channel *channel = findChannel(Lun);
    if (channel == nullptr)
        return IFD_COMMUNICATION_ERROR;
    // Nothing can be set. pcscd gives applications SCARD_E_UNSUPPORTED_FEATURE
    // for IFD_ERROR_TAG, and SCARD_E_NOT_TRANSACTED (a failed exchange, worth
    // trying again) for IFD_ERROR_VALUE_READ_ONLY: the attributes the driver
    // answers are refused as the unknown ones are.
    return IFD_ERROR_TAG;
}

IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags,
                                                  UCHAR PTS1, UCHAR PTS2, UCHAR PTS3) {
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    if (findChannel(Lun) == nullptr)
        return IFD_COMMUNICATION_ERROR;
    // The reader speaks to the card itself, in whichever protocol the card has.
    if (Protocol != SCARD_PROTOCOL_T0 && Protocol != SCARD_PROTOCOL_T1)
        return IFD_PROTOCOL_NOT_SUPPORTED;
    return IFD_SUCCESS;
}

IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    return withPort(Lun,
                    [&](pcsc::Channel *channel) { return power(channel, Action, Atr, AtrLength); });
}

IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                                          DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                          PSCARD_IO_HEADER RecvPci) {
    if (RxLength == nullptr)
        return IFD_COMMUNICATION_ERROR;
    if (TxBuffer == nullptr || RxBuffer == nullptr) {
        *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    if (RecvPci != nullptr)
        *RecvPci = SendPci;
    return withPort(Lun, [&](pcsc::Channel *channel) {
        return transmit(channel, TxBuffer, TxLength, RxBuffer, RxLength);
    });
}

IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    Channel *channel = findChannel(Lun);
    if (channel == nullptr)
        return IFD_COMMUNICATION_ERROR;
    return presence(channel);
}

IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                    PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    (void)TxBuffer;
    (void)TxLength;
    if (pdwBytesReturned == nullptr)
        return IFD_COMMUNICATION_ERROR;
    *pdwBytesReturned = 0;
    const pcsc::Channel *channel = findChannel(Lun);
    if (channel == nullptr)
        return IFD_COMMUNICATION_ERROR;
    if (dwControlCode == CM_IOCTL_GET_FEATURE_REQUEST)
        return features(RxBuffer, RxLength, pdwBytesReturned);
    if (dwControlCode == tlvPropertiesCode)
        return tlvProperties(channel, RxBuffer, RxLength, pdwBytesReturned);
    return IFD_ERROR_NOT_SUPPORTED;
}
