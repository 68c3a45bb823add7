// SPDX-License-Identifier: Apache-2.0
#include "device_name.h"

#include <cstring>

#include "log.h"

namespace pcsc {

namespace {

// Parses a device name into a port and its settings, driven by one table of names, ranges and
// target fields. The port ends where the earliest known setting name begins, and from there the
// text must be settings back to back. Defaults are filled in first and then overwritten, in a
// local copy that reaches the caller only when the whole name is accepted.
struct Setting {
    const char *name; // with its ':' and '='
    int64_t low;
    int64_t high;
    int64_t DeviceName::*field;
};

const Setting settings[] = {
    {":slots=", 1, maxSlots, &DeviceName::slots},
    {":probe=", minProbeMs, maxProbeMs, &DeviceName::probeMs},
    {":probe-powered=", 1000, 3600000, &DeviceName::probePoweredMs},
    {":wait=", 1000, 3600000, &DeviceName::waitMs},
    {":log=", 0, maxLogLevel, &DeviceName::logLevel},
};
const size_t settingCount = sizeof settings / sizeof settings[0];

// Where the settings begin: at the first of their names.
const char *settingsStart(const char *name) {
    const char *start = nullptr;
    for (const Setting &setting : settings) {
        const char *found = std::strstr(name, setting.name);
        // Settings may come in any order, so the earliest match counts, not the table's first. A
        // port may hold colons itself: "/dev/a:0:slots=2" gives the port "/dev/a:0".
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
        // Tested after each digit, so number is at most high before the next multiplication and
        // cannot overflow, however long the text.
        if (number > high)
            return false;
    }
    *text = at;
    *value = number;
    return number >= low;
}

// The setting text begins with, or nullptr.
const Setting *settingAt(const char *text, size_t *index) {
    for (size_t i = 0; i < settingCount; ++i) {
        // The '=' in the name keeps ":probe=" from matching ":probe-powered=".
        if (std::strncmp(text, settings[i].name, std::strlen(settings[i].name)) == 0) {
            *index = i;
            return &settings[i];
        }
    }
    return nullptr;
}

bool readSettings(const char *text, DeviceName *out) {
    bool given[settingCount] = {};
    while (*text != '\0') {
        size_t index = 0;
        const Setting *setting = settingAt(text, &index);
        if (setting == nullptr || given[index])
            return false;
        text += std::strlen(setting->name);
        // Leaves text at the next ':' or the end, where the next round starts.
        if (!readNumber(&text, setting->low, setting->high, &(out->*setting->field)))
            return false;
        given[index] = true;
    }
    return true;
}

} // namespace

bool parseDeviceName(const char *name, DeviceName *out) {
    if (name == nullptr)
        return false;
    const char *start = settingsStart(name);
    const size_t portLength =
        start != nullptr ? static_cast<size_t>(start - name) : std::strlen(name);
    // At most 255 characters, which leaves room for the NUL.
    if (portLength == 0 || portLength >= maxPortName)
        return false;
    DeviceName parsed;
    std::memcpy(parsed.port, name, portLength);
    parsed.port[portLength] = '\0';
    parsed.slots = 1;
    parsed.probeMs = defaultProbeMs;
    // 0 here and -1 for logLevel lie below the table's ranges, so neither can be mistaken for a
    // given value.
    parsed.probePoweredMs = 0;
    parsed.waitMs = defaultWaitMs;
    parsed.logLevel = -1;
    if (start != nullptr && !readSettings(start, &parsed))
        return false;
    *out = parsed;
    return true;
}

} // namespace pcsc
