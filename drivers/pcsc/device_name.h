// SPDX-License-Identifier: Apache-2.0
// The reader.conf DEVICENAME: the serial port, optionally followed by
// settings, as in "/dev/ttyUSB0:slots=1", "/dev/ttyUSB0:slots=2" or
// "/dev/ttyUSB0:slots=2:probe=5000:wait=120000".
//   slots=N          the reader's slots, 1 to 16 (default 1); each is a PC/SC reader
//   probe=MS         time between two probes of an idle slot for a minute after
//                    a card change, 200 to 600000 ms (default 1200); later an
//                    idle slot is probed every 5 s, or every MS if that is longer
//   probe-powered=MS probe a powered card after MS of silence, 1000 to 3600000
//                    ms (default 0: a powered card is probed only after a
//                    failed exchange)
//   wait=MS          how long a card command may take, 1000 to 3600000 ms
//                    (default 60000)
//   log=N            the log level (see log.h), 0 to 15 (default 1)
//   get-response=on|off  join a T=0 card's 61 xx answers with GET RESPONSE and
//                    re-send on 6C xx, as an APDU-level reader does (default
//                    on); off hands 61 xx and 6C xx to the application
//   chaining=off|chain|envelope  how a command with more than 247 data bytes
//                    reaches the card: refused (default), ISO/IEC 7816-4
//                    command chaining, or T=0 ENVELOPE; the card must take it
#ifndef VUROVOD_PCSC_DEVICE_NAME_H
#define VUROVOD_PCSC_DEVICE_NAME_H

#include <cstddef>
#include <cstdint>

namespace pcsc {

const size_t maxPortName = 256; // with its NUL
const int maxSlots = 16;        // as many readers as pcscd holds

// With pcscd asking every 400 ms, a change is seen within about 1.7 s.
const int64_t defaultProbeMs = 1200;
const int64_t minProbeMs = 200;
const int64_t maxProbeMs = 600000;
const int64_t defaultWaitMs = 60000;

struct DeviceName {
    char port[maxPortName];
    int64_t slots;
    int64_t probeMs;
    int64_t probePoweredMs; // 0: off
    int64_t waitMs;
    int64_t logLevel;    // -1: not given
    int64_t getResponse; // 1 on, 0 off
    int64_t chaining;    // chainingOff, chainingChain or chainingEnvelope
};

const int64_t chainingOff = 0;
const int64_t chainingChain = 1;
const int64_t chainingEnvelope = 2;

// False when the port is empty or too long, or a setting is unknown, given
// twice or out of its range.
bool parseDeviceName(const char *name, DeviceName *out);

} // namespace pcsc

#endif
