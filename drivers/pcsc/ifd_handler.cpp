// SPDX-License-Identifier: Apache-2.0
// The pcsc-lite IFD handler (API version 3) for the reader, built on the four
// exports of the vurovod library. Each slot of a port is a PC/SC reader of its
// own; the Lun's low 16 bits are the slot.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include "apdu.h"
#include "device_name.h"
#include "port.h"
#include "presence.h"
#include "vurovod.h"

#define IFD_EXPORT extern "C" __attribute__((visibility("default")))

namespace pcsc {

namespace {

const int maxChannels = 64;
const DWORD slotMask = 0xFFFF;

// The command that asks the reader about a slot without reaching the card: a
// card command to an unpowered card is answered by the reader itself (60 06,
// or 60 00 without a card). Should a card answer after all, CLA FF is one it
// refuses without acting on it.
const ShortApdu probeApdu = {0xFF, 0x00, 0x00, 0x00, 0, nullptr, 0};

struct Channel {
    bool inUse;
    DWORD lun;
    Port *port;
    int slot;
    SlotPresence presence;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength;
};

pthread_mutex_t channelLock = PTHREAD_MUTEX_INITIALIZER;
Channel channels[maxChannels];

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

void complain(const char *what, const char *device) {
    std::fprintf(stderr, "ifdvurovod: %s: %s\n", what, device != nullptr ? device : "(none)");
}

bool isDevice(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

RESPONSECODE openChannel(DWORD lun, const char *deviceName) {
    DeviceName name;
    if (!parseDeviceName(deviceName, &name)) {
        complain("DEVICENAME is not PORT[:slots=1..16][:probe=200..600000]", deviceName);
        return IFD_COMMUNICATION_ERROR;
    }
    const int slot = static_cast<int>(lun & slotMask);
    if (slot >= name.slots) {
        complain("more slots asked for than DEVICENAME gives", deviceName);
        return IFD_COMMUNICATION_ERROR;
    }
    if (!isDevice(name.port)) {
        complain("no such serial port", name.port);
        return IFD_NO_SUCH_DEVICE;
    }
    if (findChannel(lun) != nullptr)
        return IFD_COMMUNICATION_ERROR;
    Port *port = openPort(name);
    if (port == nullptr) {
        complain("too many ports", name.port);
        return IFD_COMMUNICATION_ERROR;
    }
    pthread_mutex_lock(&channelLock);
    Channel *free = nullptr;
    for (Channel &channel : channels) {
        if (!channel.inUse && free == nullptr)
            free = &channel;
    }
    if (free != nullptr)
        *free = Channel{true, lun, port, slot, freshPresence(), {}, 0};
    pthread_mutex_unlock(&channelLock);
    if (free == nullptr) {
        closePort(port);
        complain("too many readers", deviceName);
        return IFD_COMMUNICATION_ERROR;
    }
    return IFD_SUCCESS;
}

RESPONSECODE closeChannel(DWORD lun) {
    Channel *channel = findChannel(lun);
    if (channel == nullptr)
        return IFD_COMMUNICATION_ERROR;
    Port *port = channel->port;
    pthread_mutex_lock(&channelLock);
    channel->inUse = false;
    pthread_mutex_unlock(&channelLock);
    closePort(port);
    return IFD_SUCCESS;
}

// One library call for the channel's slot, the caller holding the port.
Ran run(Channel *channel, JobKind kind, const ShortApdu *apdu, int64_t waitMs, Job *job) {
    job->kind = kind;
    job->slot = channel->slot;
    job->result = 0;
    job->replyLength = 0;
    std::memset(job->sw, 0, sizeof job->sw);
    if (apdu != nullptr) {
        job->apdu = *apdu;
        if (apdu->lc > 0)
            std::memcpy(job->commandData, apdu->data, apdu->lc);
    }
    return runJob(channel->port, job, waitMs);
}

// Powers the slot's card up or down; false, with what the card is then not
// known, when the reader did not answer in time.
bool runPower(Channel *channel, JobKind kind, Job *job) {
    if (run(channel, kind, nullptr, powerWaitMs, job) == Ran::Done)
        return true;
    channel->presence.card = CardState::Unknown;
    return false;
}

RESPONSECODE powerDown(Channel *channel) {
    Job job;
    if (!runPower(channel, JobKind::PowerDown, &job))
        return IFD_COMMUNICATION_ERROR;
    learnPowerDown(channel->presence, job.result);
    return replyOf(job.result) == Reply::Delivered ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

RESPONSECODE powerUp(Channel *channel) {
    Job job;
    if (!runPower(channel, JobKind::PowerUp, &job))
        return IFD_COMMUNICATION_ERROR;
    learnPowerUp(channel->presence, job.result);
    if (replyOf(job.result) == Reply::Failed)
        return IFD_COMMUNICATION_ERROR;
    if (job.result != 0)
        return IFD_ERROR_POWER_ACTION;
    // No card answers to reset with more than MAX_ATR_SIZE bytes; such a
    // card is not left powered, so that its slot is watched again.
    if (job.replyLength > MAX_ATR_SIZE) {
        powerDown(channel);
        return IFD_ERROR_POWER_ACTION;
    }
    std::memcpy(channel->atr, job.reply, job.replyLength);
    channel->atrLength = job.replyLength;
    return IFD_SUCCESS;
}

RESPONSECODE power(Channel *channel, DWORD action, PUCHAR atr, PDWORD atrLength) {
    const DWORD capacity = atrLength != nullptr ? *atrLength : 0;
    if (atrLength != nullptr)
        *atrLength = 0;
    if (action != IFD_POWER_UP && action != IFD_POWER_DOWN && action != IFD_RESET)
        return IFD_NOT_SUPPORTED;
    channel->atrLength = 0;
    RESPONSECODE code = IFD_SUCCESS;
    // The reader has no warm reset: a reset is a power-down and a power-up.
    if (action == IFD_POWER_DOWN || action == IFD_RESET)
        code = powerDown(channel);
    if (action == IFD_POWER_DOWN || code != IFD_SUCCESS)
        return code;
    code = powerUp(channel);
    if (code != IFD_SUCCESS)
        return code;
    if (atr == nullptr || atrLength == nullptr || capacity < channel->atrLength)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(atr, channel->atr, channel->atrLength);
    *atrLength = channel->atrLength;
    return IFD_SUCCESS;
}

RESPONSECODE transmit(Channel *channel, const unsigned char *command, DWORD commandLength,
                      PUCHAR response, PDWORD responseLength) {
    const DWORD capacity = *responseLength;
    *responseLength = 0;
    ShortApdu apdu;
    switch (splitApdu(command, commandLength, &apdu)) {
    case ApduCheck::Ok:
        break;
    case ApduCheck::Malformed:
        return IFD_COMMUNICATION_ERROR;
    case ApduCheck::Extended:
    case ApduCheck::TooLong:
        return IFD_NOT_SUPPORTED;
    }
    Job job;
    if (run(channel, JobKind::Command, &apdu, commandWaitMs, &job) != Ran::Done)
        return IFD_COMMUNICATION_ERROR;
    if (replyOf(job.result) == Reply::Failed)
        return IFD_COMMUNICATION_ERROR;
    learnCardReply(channel->presence, job.sw[0], job.sw[1]);
    size_t written = 0;
    if (!buildResponse(job.reply, job.replyLength, job.sw, response, capacity, &written))
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    *responseLength = static_cast<DWORD>(written);
    return IFD_SUCCESS;
}

RESPONSECODE seen(SlotPresence &presence) {
    switch (reportPresence(presence)) {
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
        return seen(channel->presence);
    const int64_t now = monotonicMs();
    if (probeDue(channel->presence, now, channel->port->probeMs)) {
        Job job;
        const Ran ran = run(channel, JobKind::Command, &probeApdu, probeWaitMs, &job);
        if (ran == Ran::Done)
            learnProbe(channel->presence, job.result, job.sw[0], job.sw[1], now);
        else
            learnProbe(channel->presence, ERR_RECEIVE_TIMEOUT, 0, 0, now);
    }
    const RESPONSECODE code = seen(channel->presence);
    pthread_mutex_unlock(&channel->port->callLock);
    return code;
}

RESPONSECODE putByte(PDWORD length, PUCHAR value, unsigned char byte) {
    if (*length < 1)
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    *length = 1;
    value[0] = byte;
    return IFD_SUCCESS;
}

RESPONSECODE capability(Channel *channel, DWORD tag, PDWORD length, PUCHAR value) {
    switch (tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING: {
        pthread_mutex_lock(&channel->port->callLock);
        const DWORD atrLength = channel->atrLength;
        RESPONSECODE code = IFD_ERROR_INSUFFICIENT_BUFFER;
        if (*length >= atrLength) {
            std::memcpy(value, channel->atr, atrLength);
            *length = atrLength;
            code = IFD_SUCCESS;
        }
        pthread_mutex_unlock(&channel->port->callLock);
        return code;
    }
    case TAG_IFD_SLOTS_NUMBER:
        return putByte(length, value, static_cast<unsigned char>(channel->port->slots));
    case TAG_IFD_SIMULTANEOUS_ACCESS:
        return putByte(length, value, maxPorts);
    case TAG_IFD_THREAD_SAFE:
        // Readers on different ports may be used at once: the library takes
        // calls on different ports from different threads, and the driver
        // takes the calls on one port one at a time.
        return putByte(length, value, 1);
    case TAG_IFD_SLOT_THREAD_SAFE:
        // The slots of one port share one line: one exchange at a time.
        return putByte(length, value, 0);
    default:
        return IFD_ERROR_TAG;
    }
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
    std::fprintf(stderr, "ifdvurovod: channel %lu: give the serial port as DEVICENAME\n",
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
    (void)Lun;
    (void)Tag;
    (void)Length;
    (void)Value;
    return IFD_NOT_SUPPORTED;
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
    (void)Lun;
    (void)dwControlCode;
    (void)TxBuffer;
    (void)TxLength;
    (void)RxBuffer;
    (void)RxLength;
    // The reader has no features beyond the card: no PIN pad, no display.
    if (pdwBytesReturned != nullptr)
        *pdwBytesReturned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}
