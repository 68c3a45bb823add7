// The reader.conf DEVICENAME: the serial port, optionally followed by the
// number of slots, as in "/dev/ttyUSB0" or "/dev/ttyUSB0:slots=2".
#ifndef VUROVOD_PCSC_DEVICE_NAME_H
#define VUROVOD_PCSC_DEVICE_NAME_H

#include <cstddef>

namespace pcsc {

const size_t maxPortName = 256; // with its NUL
const int maxSlots = 16;        // as many readers as pcscd holds

struct DeviceName {
    char port[maxPortName];
    int slots;
};

// False when name is empty, too long or carries a slot count that is not 1
// to maxSlots.
bool parseDeviceName(const char *name, DeviceName *out);

} // namespace pcsc

#endif
