#include "device_name.h"

#include <cstring>

namespace pcsc {

namespace {

const char slotsSuffix[] = ":slots=";

// A decimal number from 1 to maxSlots, nothing else.
bool readSlotCount(const char *text, int *slots) {
    int value = 0;
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + (*text - '0');
        if (value > maxSlots)
            return false;
    }
    *slots = value;
    return value >= 1;
}

} // namespace

bool parseDeviceName(const char *name, DeviceName *out) {
    if (name == nullptr)
        return false;
    size_t portLength = std::strlen(name);
    int slots = 1;
    const char *suffix = std::strstr(name, slotsSuffix);
    if (suffix != nullptr) {
        if (!readSlotCount(suffix + sizeof slotsSuffix - 1, &slots))
            return false;
        portLength = static_cast<size_t>(suffix - name);
    }
    if (portLength == 0 || portLength >= maxPortName)
        return false;
    std::memcpy(out->port, name, portLength);
    out->port[portLength] = '\0';
    out->slots = slots;
    return true;
}

} // namespace pcsc
