// SPDX-License-Identifier: Apache-2.0
// The serial ports present on Linux, and the names the library is given.
#include "port_names.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

#include "posix_files.h"
#include "terminal_text.h"

namespace {

// Builds the port list from two directory scans under root: first the by-id links with their
// targets, then the ttyS, ttyUSB and ttyACM character devices. Both scans take their names from
// one helper, which skips dot names and sorts as text, so ttyUSB10 comes before ttyUSB2. A
// directory that cannot be opened gives no names rather than an error. A device with a by-id link
// can appear in both parts.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent *entry = readdir(d)) {
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// ttyS0..ttyS31 exist whether or not a UART is there; the kernel gives an
// absent one the type 0.
bool uartPresent(const std::string &root, const std::string &name) {
    // A type file that cannot be read gives "", which counts as absent too.
    const std::string type = firstLineOf(root + "/sys/class/tty/" + name + "/type");
    return !type.empty() && type != "0";
}

bool isCharacterDevice(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

} // namespace

std::string libraryPortName(const std::string &port) {
    return port;
}

std::vector<std::string> listPorts(const std::string &root) {
    std::vector<std::string> lines;
    const std::string byId = root + "/dev/serial/by-id";
    for (const std::string &name : entries(byId)) {
        // The link names the device relative to itself: ../../ttyUSB0.
        const std::filesystem::path link = std::filesystem::path(byId) / name;
        std::error_code failed;
        // With an error_code this does not throw; an entry that is not a link is skipped.
        const std::filesystem::path target = std::filesystem::read_symlink(link, failed);
        if (failed)
            continue;
        // With root /tmp/r, /tmp/r/dev/serial/by-id/../../ttyUSB0 becomes /tmp/r/dev/ttyUSB0,
        // shown as /dev/ttyUSB0. An absolute target replaces the parent path.
        const std::string device = (link.parent_path() / target).lexically_normal().string();
        const bool inRoot = device.compare(0, root.size(), root) == 0;
        lines.push_back(escapedText(link.string().substr(root.size()) + " -> " +
                                    (inRoot ? device.substr(root.size()) : device)));
    }
    const std::string devices = root + "/dev/";
    for (const std::string &name : entries(devices)) {
        const bool uart = hasPrefix(name, "ttyS");
        if (!uart && !hasPrefix(name, "ttyUSB") && !hasPrefix(name, "ttyACM"))
            continue;
        if (!isCharacterDevice(devices + name) || (uart && !uartPresent(root, name)))
            continue;
        lines.push_back(escapedText("/dev/" + name));
    }
    return lines;
}
