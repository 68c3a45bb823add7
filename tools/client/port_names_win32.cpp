// SPDX-License-Identifier: Apache-2.0
// The COM ports Windows knows, and the names the library is given.
#include "port_names.h"

#include <algorithm>
#include <windows.h>

namespace {

// "COM12" (any case) gives 12; anything else 0.
unsigned comNumber(const std::string &port) {
    if (port.size() < 4 || (port[0] != 'C' && port[0] != 'c') ||
        (port[1] != 'O' && port[1] != 'o') || (port[2] != 'M' && port[2] != 'm'))
        return 0;
    unsigned number = 0;
    for (size_t i = 3; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9' || number > 100000)
            return 0;
        number = number * 10 + static_cast<unsigned>(port[i] - '0');
    }
    return number;
}

// The environment variable name, or "" when it is not set.
std::string environmentValue(const char *name) {
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Under Wine a prefix maps COM ports with links in its dosdevices folder
// (com3 -> /dev/ttyUSB0), which Wine does not list among the DOS devices.
// They are read from the folder itself, through Wine's Z: drive.
void addWinePorts(std::vector<std::string> &ports) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
        return;
    std::string prefix = environmentValue("WINEPREFIX");
    if (prefix.empty() && !environmentValue("HOME").empty())
        prefix = environmentValue("HOME") + "/.wine";
    if (prefix.empty() || prefix[0] != '/')
        return;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(("Z:" + prefix + "/dosdevices/com*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName;
        if (comNumber(name) != 0)
            ports.push_back("COM" + name.substr(3));
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

} // namespace

std::string libraryPortName(const std::string &port) {
    return comNumber(port) >= 10 ? "\\\\.\\" + port : port;
}

// The COM ports the system knows: those the serial drivers entered under
// HARDWARE\DEVICEMAP\SERIALCOMM, the COM names among the DOS devices, and
// under Wine the ports its prefix maps.
std::vector<std::string> listPorts(const std::string &) {
    std::vector<std::string> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[256];
            DWORD nameSize = sizeof name;
            char value[256] = "";
            DWORD valueSize = sizeof value - 1;
            DWORD type = 0;
            if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                              reinterpret_cast<BYTE *>(value), &valueSize) != ERROR_SUCCESS)
                break;
            if (type == REG_SZ && comNumber(value) != 0)
                ports.push_back(value);
        }
        RegCloseKey(key);
    }
    std::vector<char> names(65536);
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    for (DWORD at = 0; at < length && names[at] != '\0';) {
        const std::string name = &names[at];
        at += static_cast<DWORD>(name.size()) + 1;
        if (comNumber(name) != 0)
            ports.push_back(name);
    }
    addWinePorts(ports);
    std::sort(ports.begin(), ports.end(), [](const std::string &a, const std::string &b) {
        return comNumber(a) < comNumber(b);
    });
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const std::string &a, const std::string &b) {
                                return comNumber(a) == comNumber(b);
                            }),
                ports.end());
    return ports;
}
