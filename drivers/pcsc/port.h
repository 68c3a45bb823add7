// SPDX-License-Identifier: Apache-2.0
// One serial port shared by the slots (PC/SC readers) on it. Calls on one
// port are taken one at a time; each library call runs on the port's own
// thread so that a reader that stops answering costs the caller a bounded
// wait, not the library's full time-out.
#ifndef VUROVOD_PCSC_PORT_H
#define VUROVOD_PCSC_PORT_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

#include "apdu.h"
#include "device_name.h"
#include "transfer.h"
#include "vurovod.h"

namespace pcsc {

// An away port is tried again after retryFirstMs, then twice as long each
// time, up to retryMostMs.
const int64_t retryFirstMs = 1000;
const int64_t retryMostMs = 5000;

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
    int64_t returnedAtMs;  // when the last call came back from the library
    // The last call on the port came back in time with a reply. Otherwise the
    // library settles the line at the next call (it waits for the line to fall
    // silent before it sends, and listens once more after the reply), and the
    // driver probes before it sends an application's command.
    bool settled;
    bool doubted; // a reply the library took was not the command's: settled only by a probe
    // A reader on the port is being closed (pcscd stops them one after
    // another): presence checks send nothing, and a power-down at close that
    // got no answer is not tried for the port's other slots.
    bool closing;
    bool closeUnanswered;
    bool busyTold;    // the log has said that the port waits for that call
    bool silentTold;  // the log has said that the reader stopped answering
    dev_t lineDevice; // the device the port's path named when the call began
    // Whether the port is there. Away: the path names no device, cannot be
    // opened or is held by another program, the network server cannot be
    // reached or hung up, or a reader that never answered is silent. Every
    // slot of an away port shows no card, and the port is tried again with a
    // backoff (a local port at once when its path names a new device); the
    // first answer brings it back. Guarded by callLock.
    std::atomic<bool> reached; // a reader on the port has answered since it was last away
    std::atomic<bool> away;    // read unlocked by a presence check that finds the port busy
    bool awayTold;             // the log has said that the port is away
    int generation;            // counts the port's departures: its slots then start afresh
    int64_t retryAtMs;
    int64_t backoffMs;
    dev_t awayDevice; // the device the path named at the last try
    Job job;
    pthread_t worker;
    // An application's answer joined from its frames, under callLock.
    unsigned char answer[iso7816::maxJoined];
};

// Wait for a probe answered by the reader itself, and for a power-up or
// power-down; a card command waits as long as the DEVICENAME says.
const int64_t probeWaitMs = 2000;
const int64_t powerWaitMs = 5000;
// After a hang-up, how long the abandoned call is given to come back.
const int64_t hangUpWaitMs = 3000;
// What the library may add to the first call after a failed one: it waits
// for the line to fall silent before it sends (VUROVOD_SETTLE_MS at most),
// and listens once more after the reply; a quiet period's margin on top.
const int64_t settleAllowanceMs = VUROVOD_SETTLE_MS + 2 * VUROVOD_QUIET_MS;
// A call whose reply failed reads the line until it falls silent before it
// returns (VUROVOD_SETTLE_MS at most): a call still inside after its wait is
// given this long before the line is hung up, so that no settling is cut.
const int64_t settleGraceMs = VUROVOD_SETTLE_MS + VUROVOD_QUIET_MS;

enum class Ran {
    Done,     // the call ended within its wait; job holds its results
    Late,     // it ended after its wait, while the line may have been settling;
              // job holds its results
    TimedOut, // the call did not end: the line was hung up, the results dropped
    Busy,     // an earlier call that timed out is still inside the library
};

// Finds the port named name or takes a free record for it, and counts one
// more channel on it. nullptr when every record is taken or no thread starts.
Port *attachPort(const DeviceName &name);

// Counts one channel less; the last one ends the port's thread, at once or,
// when a call is still inside the library, as soon as it returns.
void detachPort(Port *port);

// Runs job on the port's thread and waits waitMs for it, settleAllowanceMs
// more when the port is not settled. A call still inside then is given
// settleGraceMs before it is abandoned: the line is hung up so that the
// library's read ends, and the port is free again once the call has
// returned. The caller holds callLock.
Ran runJob(Port *port, Job *job, int64_t waitMs);

// As runJob, for a reader being closed: the call is abandoned after boundMs
// at most, and not waited for once the line is hung up.
Ran runJobWithin(Port *port, Job *job, int64_t boundMs);

// The driver doubts the line although the library delivered a reply (it was
// not an answer to the command): calls are treated as after a failure until
// a probe is answered: trustLine, inTime when it was answered within its wait.
void unsettle(Port *port);
void trustLine(Port *port, bool inTime);

// Whether the last call on the port came back in time with a reply.
bool isSettled(Port *port);

// Whether the reader stopped answering: the last call on the port was
// abandoned, or one still is inside the library.
bool isSilent(Port *port);

int64_t monotonicMs();

} // namespace pcsc

#endif
