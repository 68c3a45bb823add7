// SPDX-License-Identifier: Apache-2.0
// The reader.conf DEVICENAME: the serial port, optionally followed by
// settings, as in "/dev/ttyUSB0", "/dev/ttyUSB0:slots=2" or
// "/dev/ttyUSB0:slots=2:probe=5000".
//   slots=N     the reader's slots, 1 to 16 (default 1); each is a PC/SC reader
//   probe=MS    time between two probes of an idle slot, 200 to 600000 ms
//               (default 1200): how soon a card change is seen, against how
//               fast the library's trace grows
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

struct DeviceName {
    char port[maxPortName];
    int slots;
    int64_t probeMs;
};

// False when the port is empty or too long, or a setting is unknown, given
// twice or out of its range.
bool parseDeviceName(const char *name, DeviceName *out);

} // namespace pcsc

#endif
