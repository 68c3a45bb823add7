// SPDX-License-Identifier: Apache-2.0
#include "device_name.h"

#include <cstring>

#include "log.h"

namespace pcsc {

namespace {

// The words of a setting that takes words: its value is the word's place.
const char *const onOff[] = {"off", "on", nullptr};
// The order must follow chainingOff, chainingChain and chainingEnvelope (0, 1, 2), because the
// word's index is what gets stored.
const char *const chainings[] = {"off", "chain", "envelope", nullptr};

struct Setting {
    const char *name; // with its ':' and '='
    int64_t low;
    int64_t high;
    // A pointer to member lets one loop fill whichever field a row names, which needs them all to
    // be int64_t, even the on/off one.
    int64_t DeviceName::*field;
    const char *const *words; // nullptr: a number from low to high
};

// With '=' in the name, ":probe=" cannot match the start of ":probe-powered=", so the order of
// rows does not matter.
const Setting settings[] = {
    {":slots=", 1, maxSlots, &DeviceName::slots, nullptr},
    {":probe=", minProbeMs, maxProbeMs, &DeviceName::probeMs, nullptr},
    {":probe-powered=", 1000, 3600000, &DeviceName::probePoweredMs, nullptr},
    {":wait=", 1000, 3600000, &DeviceName::waitMs, nullptr},
    {":log=", 0, maxLogLevel, &DeviceName::logLevel, nullptr},
    {":get-response=", 0, 1, &DeviceName::getResponse, onOff},
    {":chaining=", 0, 2, &DeviceName::chaining, chainings},
};
const size_t settingCount = sizeof settings / sizeof settings[0];

// Where the settings begin: at the first of their names.
const char *settingsStart(const char *name) {
    // Keeps the earliest match in the text, not in the table: in "/dev/ttyUSB0:wait=2000:slots=2"
    // the ":slots=" row matches first, then ":wait=" moves the start back. A colon alone does not
    // end the port name.
    const char *start = nullptr;
    for (const Setting &setting : settings) {
        const char *found = std::strstr(name, setting.name);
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
        // Checking after each digit keeps number from overflowing, however many digits follow.
        if (number > high)
            return false;
    }
    *text = at;
    *value = number;
    // The lower bound has to wait for the last digit, since 1000 passes through 1, 10 and 100. On
    // false, text and value have already been changed.
    return number >= low;
}

// One of words, up to the next ':' or the end: its place in words.
bool readWord(const char **text, const char *const *words, int64_t *value) {
    const size_t length = std::strcspn(*text, ":");
    for (int64_t i = 0; words[i] != nullptr; ++i) {
        // The lengths must agree first, or "o" would pass as a prefix of "off". An empty value
        // matches no word.
        if (std::strlen(words[i]) == length && std::strncmp(*text, words[i], length) == 0) {
            *text += length;
            *value = i;
            return true;
        }
    }
    return false;
}

// The setting text begins with, or nullptr.
const Setting *settingAt(const char *text, size_t *index) {
    for (size_t i = 0; i < settingCount; ++i) {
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
        // Each value reader stops at a ':' or the end, so the next pass starts exactly where a
        // setting name must begin.
        text += std::strlen(setting->name);
        int64_t *value = &(out->*setting->field);
        if (setting->words != nullptr ? !readWord(&text, setting->words, value)
                                      : !readNumber(&text, setting->low, setting->high, value))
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
    // The longest port has 255 characters, which leaves room for the NUL.
    if (portLength == 0 || portLength >= maxPortName)
        return false;
    // Filled in locally, so a name refused half-way leaves out untouched.
    DeviceName parsed;
    std::memcpy(parsed.port, name, portLength);
    parsed.port[portLength] = '\0';
    parsed.slots = 1;
    parsed.probeMs = defaultProbeMs;
    parsed.probePoweredMs = 0;
    parsed.waitMs = defaultWaitMs;
    // No ":log=" value can produce -1, as readNumber refuses the minus sign, so it marks the level
    // as not given.
    parsed.logLevel = -1;
    parsed.getResponse = 1;
    parsed.chaining = chainingOff;
    if (start != nullptr && !readSettings(start, &parsed))
        return false;
    *out = parsed;
    return true;
}

} // namespace pcsc
