// SPDX-License-Identifier: Apache-2.0
#include "device_name.h"

#include <cstring>

namespace pcsc {

namespace {

const char *const settingNames[] = {":slots=", ":probe="};

// Where the settings begin: at the first ":slots=" or ":probe=".
const char *settingsStart(const char *name) {
    const char *start = nullptr;
    for (const char *setting : settingNames) {
        const char *found = std::strstr(name, setting);
        if (found != nullptr && (start == nullptr || found < start))
            start = found;
    }
    return start;
}

// A decimal number from low to high, up to the next ':' or the end.
bool readNumber(const char **text, int64_t low, int64_t high, int64_t *value) {
    int64_t number = 0;
    const char *at = *text;
    if (*at == '\0' || *at == ':')
        return false;
    for (; *at != '\0' && *at != ':'; ++at) {
        if (*at < '0' || *at > '9')
            return false;
        number = number * 10 + (*at - '0');
        if (number > high)
            return false;
    }
    *text = at;
    *value = number;
    return number >= low;
}

bool readSettings(const char *text, DeviceName *out) {
    bool slotsGiven = false;
    bool probeGiven = false;
    while (*text != '\0') {
        int64_t value = 0;
        if (std::strncmp(text, ":slots=", 7) == 0 && !slotsGiven) {
            text += 7;
            if (!readNumber(&text, 1, maxSlots, &value))
                return false;
            out->slots = static_cast<int>(value);
            slotsGiven = true;
        } else if (std::strncmp(text, ":probe=", 7) == 0 && !probeGiven) {
            text += 7;
            if (!readNumber(&text, minProbeMs, maxProbeMs, &value))
                return false;
            out->probeMs = value;
            probeGiven = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool parseDeviceName(const char *name, DeviceName *out) {
    if (name == nullptr)
        return false;
    const char *settings = settingsStart(name);
    const size_t portLength =
        settings != nullptr ? static_cast<size_t>(settings - name) : std::strlen(name);
    if (portLength == 0 || portLength >= maxPortName)
        return false;
    DeviceName parsed;
    std::memcpy(parsed.port, name, portLength);
    parsed.port[portLength] = '\0';
    parsed.slots = 1;
    parsed.probeMs = defaultProbeMs;
    if (settings != nullptr && !readSettings(settings, &parsed))
        return false;
    *out = parsed;
    return true;
}

} // namespace pcsc
