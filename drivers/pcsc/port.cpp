// SPDX-License-Identifier: Apache-2.0
#include "port.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "line.h"
#include "log.h"
#include "vurovod.h"

namespace pcsc {

namespace {

struct Transition {
    JobState from;
    JobEvent event;
    JobState to;
};

// Closing and Gone have no row of their own, so no event leaves them; only startRecord puts a
// record back to Idle.
const Transition transitions[] = {
    {JobState::Idle, JobEvent::Post, JobState::Posted},
    {JobState::Posted, JobEvent::Take, JobState::Running},
    // A job the thread never started is not sent late.
    {JobState::Posted, JobEvent::GiveUp, JobState::Idle},
    {JobState::Posted, JobEvent::Close, JobState::Closing},
    {JobState::Running, JobEvent::Return, JobState::Finished},
    {JobState::Running, JobEvent::GiveUp, JobState::Abandoned},
    {JobState::Abandoned, JobEvent::Return, JobState::Idle},
    {JobState::Abandoned, JobEvent::Close, JobState::Detached},
    {JobState::Finished, JobEvent::Collect, JobState::Idle},
    {JobState::Idle, JobEvent::Close, JobState::Closing},
    {JobState::Detached, JobEvent::Return, JobState::Gone},
};

// Guards inUse and channels. openPort keeps it through startRecord, so two callers cannot take the
// same free record.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
Port ports[maxPorts];

void callExport(Job *job, const char *port) {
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

// Moves the port's job on; the caller holds jobLock.
void advance(Port *port, JobEvent event) {
    port->state = nextState(port->state, event);
}

// Clears inUse last: once it is false, openPort may hand the record out and startRecord
// initialises the same locks again.
void releaseRecord(Port *port) {
    pthread_mutex_destroy(&port->callLock);
    pthread_mutex_destroy(&port->jobLock);
    pthread_cond_destroy(&port->jobPosted);
    pthread_cond_destroy(&port->jobDone);
    pthread_mutex_lock(&tableLock);
    port->inUse = false;
    pthread_mutex_unlock(&tableLock);
}

// An abandoned call came back: the port takes calls again.
void tellReturned(Port *port) {
    // Given up at 5000 ms and back at 9200 ms, the call is logged as 4200 ms late. The caller
    // holds jobLock, which also guards abandonedAtMs.
    const int64_t late = monotonicMs() - port->abandonedAtMs;
    say(logInfo, "%s: the abandoned call returned %lld ms after it was given up", port->name,
        static_cast<long long>(late));
    port->busyTold = false;
}

void *serve(void *argument) {
    Port *port = static_cast<Port *>(argument);
    pthread_mutex_lock(&port->jobLock);
    for (;;) {
        // Finished: the results wait for their caller, the thread for a job.
        while (port->state == JobState::Idle || port->state == JobState::Finished)
            pthread_cond_wait(&port->jobPosted, &port->jobLock);
        if (port->state != JobState::Posted)
            break;
        advance(port, JobEvent::Take);
        pthread_mutex_unlock(&port->jobLock);
        callExport(&port->job, port->name);
        pthread_mutex_lock(&port->jobLock);
        port->returnedAtMs = monotonicMs();
        if (port->state != JobState::Running)
            tellReturned(port);
        advance(port, JobEvent::Return);
        pthread_cond_broadcast(&port->jobDone);
        if (port->state == JobState::Gone)
            break;
    }
    // Closed while a call was inside the library: nobody waits for this
    // thread, so it gives the record back itself.
    const bool gone = port->state == JobState::Gone;
    pthread_mutex_unlock(&port->jobLock);
    if (gone)
        releaseRecord(port);
    return nullptr;
}

bool startRecord(Port *port, const DeviceName &name) {
    std::memcpy(port->name, name.port, sizeof port->name);
    port->settings = name;
    port->channels = 1;
    port->state = JobState::Idle;
    port->abandonedAtMs = 0;
    port->returnedAtMs = 0;
    // As the library takes a port no call of this process has failed on.
    port->settled = true;
    port->doubted = false;
    port->closing = false;
    port->closeUnanswered = false;
    port->busyTold = false;
    port->silentTold = false;
    port->lineDevice = 0;
    port->reached = false;
    port->away = false;
    port->awayTold = false;
    port->generation = 0;
    port->retryAtMs = 0;
    port->backoffMs = 0;
    port->awayDevice = 0;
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

timespec monotonicDeadline(int64_t waitMs) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nanos = static_cast<int64_t>(now.tv_nsec) + (waitMs % 1000) * 1000000;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(waitMs / 1000 + nanos / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
    return deadline;
}

// Waits on jobDone while the port is in state, up to waitMs; the caller holds jobLock.
void waitWhile(Port *port, JobState state, int64_t waitMs) {
    const timespec deadline = monotonicDeadline(waitMs);
    int waited = 0;
    while (port->state == state && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&port->jobDone, &port->jobLock, &deadline);
}

// The reader did not answer within waitMs (waitedMs with the line's
// settling): hanging the line up ends the library's read at once (its call
// then fails as a missing reply), so the port is not lost for the library's
// own time-out. returnMs: how long the call is then given to come back.
void abandon(Port *port, int64_t waitMs, int64_t waitedMs, int64_t returnMs) {
    port->abandonedAtMs = monotonicMs();
    const bool hungUp = isNetworkName(port->name) ? hangUpConnection(port->name)
                                                  : hangUpLine(port->name, port->lineDevice);
    // A reader that stays silent says so once; its further losses are periodic news.
    say(port->silentTold ? logPeriodic : logCritical,
        "%s: no reply within %lld ms (%lld ms with the line's settling): the reply is "
        "abandoned%s",
        port->name, static_cast<long long>(waitMs), static_cast<long long>(waitedMs),
        hungUp ? " and the line hung up" : " (the line could not be hung up)");
    port->silentTold = true;
    if (hungUp && returnMs > 0)
        waitWhile(port, JobState::Abandoned, returnMs);
}

// Waits on jobDone while the job is posted or running, until deadline; the
// caller holds jobLock.
void waitForJob(Port *port, const timespec &deadline) {
    int waited = 0;
    while ((port->state == JobState::Posted || port->state == JobState::Running) &&
           waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&port->jobDone, &port->jobLock, &deadline);
}

// Runs job with its reply given up after giveUpMs; a call still inside the
// library is abandoned graceMs later, and then given returnMs to come back.
Ran runBounded(Port *port, Job *job, int64_t waitMs, int64_t giveUpMs, int64_t graceMs,
               int64_t returnMs) {
    pthread_mutex_lock(&port->jobLock);
    if (port->state != JobState::Idle) {
        if (!port->busyTold)
            say(logCritical, "%s: busy: an abandoned call is still inside the library", port->name);
        port->busyTold = true;
        port->settled = false;
        pthread_mutex_unlock(&port->jobLock);
        return Ran::Busy;
    }
    port->job = *job;
    port->job.apdu.data = port->job.commandData;
    port->lineDevice = deviceAt(port->name);
    advance(port, JobEvent::Post);
    pthread_cond_signal(&port->jobPosted);
    const int64_t start = monotonicMs();
    waitForJob(port, monotonicDeadline(giveUpMs));
    // A call the library is still in may be reading the line until it falls
    // silent after a spoilt reply: it is given that long before the hang-up.
    if (port->state == JobState::Running && graceMs > 0)
        waitForJob(port, monotonicDeadline(graceMs));
    Ran ran = Ran::TimedOut;
    if (port->state == JobState::Finished) {
        *job = port->job;
        job->apdu.data = job->commandData;
        advance(port, JobEvent::Collect);
        port->silentTold = false;
        ran = port->returnedAtMs - start <= giveUpMs ? Ran::Done : Ran::Late;
    } else {
        const bool started = port->state == JobState::Running;
        advance(port, JobEvent::GiveUp);
        if (started)
            abandon(port, waitMs, monotonicMs() - start, returnMs);
    }
    port->settled = ran == Ran::Done && VUROVOD_HAS_REPLY(job->result) && !port->doubted;
    pthread_mutex_unlock(&port->jobLock);
    return ran;
}

} // namespace

JobState nextState(JobState state, JobEvent event) {
    for (const Transition &transition : transitions) {
        if (transition.from == state && transition.event == event)
            return transition.to;
    }
    return state;
}

int64_t monotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Port *attachPort(const DeviceName &name) {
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

void detachPort(Port *port) {
    pthread_mutex_lock(&tableLock);
    const bool last = --port->channels == 0;
    pthread_mutex_unlock(&tableLock);
    if (!last)
        return;
    pthread_mutex_lock(&port->jobLock);
    advance(port, JobEvent::Close);
    const bool detached = port->state == JobState::Detached;
    pthread_cond_broadcast(&port->jobPosted);
    pthread_mutex_unlock(&port->jobLock);
    if (detached) {
        pthread_detach(port->worker);
        return;
    }
    pthread_join(port->worker, nullptr);
    releaseRecord(port);
}

Ran runJob(Port *port, Job *job, int64_t waitMs) {
    pthread_mutex_lock(&port->jobLock);
    const int64_t giveUpMs = port->settled ? waitMs : waitMs + settleAllowanceMs;
    pthread_mutex_unlock(&port->jobLock);
    return runBounded(port, job, waitMs, giveUpMs, settleGraceMs, hangUpWaitMs);
}

Ran runJobWithin(Port *port, Job *job, int64_t boundMs) {
    return runBounded(port, job, boundMs, boundMs, 0, 0);
}

void unsettle(Port *port) {
    pthread_mutex_lock(&port->jobLock);
    port->settled = false;
    port->doubted = true;
    pthread_mutex_unlock(&port->jobLock);
}

void trustLine(Port *port, bool inTime) {
    pthread_mutex_lock(&port->jobLock);
    port->doubted = false;
    port->settled = inTime;
    pthread_mutex_unlock(&port->jobLock);
}

bool isSilent(Port *port) {
    pthread_mutex_lock(&port->jobLock);
    const bool silent = port->silentTold || port->state != JobState::Idle;
    pthread_mutex_unlock(&port->jobLock);
    return silent;
}

bool isSettled(Port *port) {
    pthread_mutex_lock(&port->jobLock);
    const bool settled = port->settled;
    pthread_mutex_unlock(&port->jobLock);
    return settled;
}

} // namespace pcsc
