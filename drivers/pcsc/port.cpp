// SPDX-License-Identifier: Apache-2.0
#include "port.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "vurovod.h"

namespace pcsc {

namespace {

pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
Port ports[maxPorts];

void callLibrary(Job *job, const char *port) {
    switch (job->kind) {
    case JobKind::PowerUp:
        job->result = vuroVodPowerUp(job->slot, job->reply, &job->replyLength, port);
        break;
    case JobKind::PowerDown:
        job->replyLength = 0;
        job->result = vuroVodPowerDown(job->slot, port);
        break;
    case JobKind::Command: {
        unsigned char length = 0;
        const ShortApdu &apdu = job->apdu;
        job->result =
            vuroVodCommunication(job->slot, apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.lc,
                                 job->commandData, apdu.le, job->reply, &length, job->sw, port);
        job->replyLength = length;
        break;
    }
    }
}

void releaseRecord(Port *port) {
    pthread_mutex_destroy(&port->callLock);
    pthread_mutex_destroy(&port->jobLock);
    pthread_cond_destroy(&port->jobPosted);
    pthread_cond_destroy(&port->jobDone);
    pthread_mutex_lock(&tableLock);
    port->inUse = false;
    pthread_mutex_unlock(&tableLock);
}

void *serve(void *argument) {
    Port *port = static_cast<Port *>(argument);
    pthread_mutex_lock(&port->jobLock);
    for (;;) {
        while (!port->posted && !port->closing)
            pthread_cond_wait(&port->jobPosted, &port->jobLock);
        if (!port->posted)
            break;
        port->posted = false;
        port->running = true;
        pthread_mutex_unlock(&port->jobLock);
        callLibrary(&port->job, port->name);
        pthread_mutex_lock(&port->jobLock);
        port->running = false;
        port->finished = !port->abandoned;
        port->abandoned = false;
        pthread_cond_broadcast(&port->jobDone);
    }
    // Closed while a call was inside the library: nobody waits for this
    // thread, so it gives the record back itself.
    const bool detached = port->detached;
    pthread_mutex_unlock(&port->jobLock);
    if (detached)
        releaseRecord(port);
    return nullptr;
}

bool startRecord(Port *port, const DeviceName &name) {
    std::memcpy(port->name, name.port, sizeof port->name);
    port->slots = name.slots;
    port->probeMs = name.probeMs;
    port->channels = 1;
    port->posted = port->running = port->finished = port->abandoned = false;
    port->closing = port->detached = false;
    pthread_mutex_init(&port->callLock, nullptr);
    pthread_mutex_init(&port->jobLock, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&port->jobPosted, nullptr);
    pthread_cond_init(&port->jobDone, &attributes);
    pthread_condattr_destroy(&attributes);
    if (pthread_create(&port->worker, nullptr, serve, port) != 0) {
        pthread_mutex_destroy(&port->callLock);
        pthread_mutex_destroy(&port->jobLock);
        pthread_cond_destroy(&port->jobPosted);
        pthread_cond_destroy(&port->jobDone);
        return false;
    }
    port->inUse = true;
    return true;
}

timespec deadlineAfter(int64_t waitMs) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nanos = static_cast<int64_t>(now.tv_nsec) + (waitMs % 1000) * 1000000;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(waitMs / 1000 + nanos / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
    return deadline;
}

} // namespace

int64_t monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Port *openPort(const DeviceName &name) {
    pthread_mutex_lock(&tableLock);
    Port *found = nullptr;
    Port *free = nullptr;
    for (Port &port : ports) {
        if (port.inUse && port.channels > 0 && std::strcmp(port.name, name.port) == 0)
            found = &port;
        else if (!port.inUse && free == nullptr)
            free = &port;
    }
    if (found != nullptr)
        ++found->channels;
    else if (free != nullptr && startRecord(free, name))
        found = free;
    pthread_mutex_unlock(&tableLock);
    return found;
}

void closePort(Port *port) {
    pthread_mutex_lock(&tableLock);
    const bool last = --port->channels == 0;
    pthread_mutex_unlock(&tableLock);
    if (!last)
        return;
    pthread_mutex_lock(&port->jobLock);
    port->closing = true;
    const bool stuck = port->running;
    port->detached = stuck;
    pthread_cond_broadcast(&port->jobPosted);
    pthread_mutex_unlock(&port->jobLock);
    if (stuck) {
        pthread_detach(port->worker);
        return;
    }
    pthread_join(port->worker, nullptr);
    releaseRecord(port);
}

Ran runJob(Port *port, Job *job, int64_t waitMs) {
    pthread_mutex_lock(&port->jobLock);
    if (port->running || port->posted) {
        pthread_mutex_unlock(&port->jobLock);
        return Ran::Busy;
    }
    port->job = *job;
    port->job.apdu.data = port->job.commandData;
    port->finished = false;
    port->posted = true;
    pthread_cond_signal(&port->jobPosted);
    const timespec deadline = deadlineAfter(waitMs);
    int waited = 0;
    while (!port->finished && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&port->jobDone, &port->jobLock, &deadline);
    Ran ran = Ran::Done;
    if (port->finished) {
        *job = port->job;
        job->apdu.data = job->commandData;
        port->finished = false;
    } else if (port->posted) {
        // Never started: it is not sent late.
        port->posted = false;
        ran = Ran::TimedOut;
    } else {
        port->abandoned = true;
        ran = Ran::TimedOut;
    }
    pthread_mutex_unlock(&port->jobLock);
    return ran;
}

} // namespace pcsc
