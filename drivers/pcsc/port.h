// SPDX-License-Identifier: Apache-2.0
// One serial port shared by the slots (PC/SC readers) on it. Calls on one
// port are taken one at a time; each library call runs on the port's own
// thread so that a reader that stops answering costs the caller a bounded
// wait, not the library's full time-out.
#ifndef VUROVOD_PCSC_PORT_H
#define VUROVOD_PCSC_PORT_H

#include <cstdint>
#include <pthread.h>

#include "apdu.h"
#include "device_name.h"
#include "vurovod.h"

namespace pcsc {

// Ports the driver serves at once.
const int maxPorts = 16;

enum class JobKind { PowerUp, PowerDown, Command };

// One library call and what it returned.
struct Job {
    JobKind kind;
    int slot;
    ShortApdu apdu; // for Command; data points into commandData
    unsigned char commandData[VUROVOD_MAX_COMMAND_DATA];
    int result;
    unsigned char reply[VUROVOD_ATR_BUFFER_SIZE]; // power-up adds a NUL
    uint32_t replyLength;
    unsigned char sw[VUROVOD_STATUS_BLOCK_SIZE];
};

// Where the port's one job is, between the caller and the port's thread.
enum class JobState {
    Idle,      // no job: the thread waits for one
    Posted,    // a job waits for the thread
    Running,   // the thread is inside the library and the caller waits
    Abandoned, // the thread is inside the library and nobody waits: the results are dropped
    Finished,  // the results wait for the caller
    Closing,   // the last channel closed: the thread ends and is joined
    Detached,  // closed during an abandoned call: the thread ends on its return
    Gone,      // that thread gives the record back
};

enum class JobEvent {
    Post,    // a caller hands in a job
    Take,    // the thread starts it
    Return,  // the library call returned
    GiveUp,  // the caller stopped waiting
    Collect, // the caller took the results
    Close,   // the last channel closed
};

// The state event leads to; state itself where event cannot happen.
JobState nextState(JobState state, JobEvent event);

struct Port {
    bool inUse;
    char name[maxPortName];
    DeviceName settings;
    int channels; // open PC/SC readers on the port

    pthread_mutex_t callLock; // one driver call on the port at a time

    pthread_mutex_t jobLock; // guards the fields below
    pthread_cond_t jobPosted;
    pthread_cond_t jobDone;
    JobState state;
    int64_t abandonedAtMs; // when the caller gave up on the call inside the library
    bool busyTold;         // the log has said that the port waits for that call
    bool silentTold;       // the log has said that the reader stopped answering
    bool unsettled;        // the last call failed: the library settles the line first
    Job job;
    pthread_t worker;
};

// Wait for a probe answered by the reader itself, and for a power-up or
// power-down; a card command waits as long as the DEVICENAME says.
const int64_t probeWaitMs = 2000;
const int64_t powerWaitMs = 5000;
// What the library may add to the call after a failed one: waiting for the
// line to fall silent before it sends, and once more after the reply.
const int64_t settleAllowanceMs = VUROVOD_SETTLE_MS + 2 * VUROVOD_QUIET_MS;
// After a hang-up, how long the abandoned call is given to come back.
const int64_t hangUpWaitMs = 3000;

enum class Ran {
    Done,     // the call ended in time; job holds its results
    TimedOut, // the reader did not answer in time; the results are dropped
    Busy,     // an earlier call that timed out is still inside the library
};

// Finds the port named name or takes a free record for it, and counts one
// more channel on it. nullptr when every record is taken or no thread starts.
Port *openPort(const DeviceName &name);

// Counts one channel less; the last one ends the port's thread, at once or,
// when a call is still inside the library, as soon as it returns.
void closePort(Port *port);

// Runs job on the port's thread and waits up to waitMs for it. A call that
// does not come back in time is abandoned: the line is hung up so that the
// library's read ends, and the port is free again once the call has
// returned. The caller holds callLock.
Ran runJob(Port *port, Job *job, int64_t waitMs);

int64_t monotonicMs();

} // namespace pcsc

#endif
