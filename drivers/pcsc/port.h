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

struct Port {
    bool inUse;
    char name[maxPortName];
    int slots;
    int64_t probeMs;
    int channels; // open PC/SC readers on the port

    pthread_mutex_t callLock; // one driver call on the port at a time

    pthread_mutex_t jobLock; // guards the fields below
    pthread_cond_t jobPosted;
    pthread_cond_t jobDone;
    bool posted;    // job waits for the worker
    bool running;   // the worker is inside the library
    bool finished;  // results are ready for the caller
    bool abandoned; // the caller gave up waiting; results are dropped
    bool closing;   // no more jobs: the worker ends
    bool detached;  // closed during a call: the worker gives the record back
    Job job;
    pthread_t worker;
};

// Wait for a probe answered by the reader itself, for a power-up or
// power-down, and for a card command.
const int64_t probeWaitMs = 2000;
const int64_t powerWaitMs = 5000;
const int64_t commandWaitMs = 30000;

enum class Ran {
    Done,     // the call ended in time; job holds its results
    TimedOut, // the reader did not answer in time; the call goes on alone
    Busy,     // an earlier call that timed out is still inside the library
};

// Finds the port named name or takes a free record for it, and counts one
// more channel on it. nullptr when every record is taken or no thread starts.
Port *openPort(const DeviceName &name);

// Counts one channel less; the last one ends the port's thread, at once or,
// when a call is still inside the library, as soon as it returns.
void closePort(Port *port);

// Runs job on the port's thread and waits up to waitMs for it. The caller
// holds callLock.
Ran runJob(Port *port, Job *job, int64_t waitMs);

int64_t monotonicMs();

} // namespace pcsc

#endif
