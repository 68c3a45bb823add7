// SPDX-License-Identifier: Apache-2.0
#include "reachable_copies.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace kit {

namespace fs = std::filesystem;

// Places copies in a folder opened to other users and finds any folder above it that would still
// shut them out. The explicit chmod calls set the modes whatever the umask.
ReachableCopies::ReachableCopies() : dir_("vurovod-copies") {
    if (chmod(dir_.path().c_str(), 0755) != 0)
        throw std::runtime_error("cannot open " + dir_.path() + " to other users");
}

std::string ReachableCopies::add(const std::string &file, const std::string &name) {
    const std::string copy = dir_.path() + "/" + name;
    std::error_code error;
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
    struct stat info;
    // The owner's execute bit of the source decides: 0700 becomes 0755 and 0600 becomes 0644.
    if (error || stat(file.c_str(), &info) != 0 ||
        chmod(copy.c_str(), (info.st_mode & S_IXUSR) != 0 ? 0755 : 0644) != 0)
        throw std::runtime_error("cannot copy " + file + " to " + copy);
    return copy;
}

std::string ReachableCopies::closedAbove() const {
    // The climb starts above the copies' own folder, already opened by the constructor, and tests
    // the root too before returning "".
    for (fs::path folder = fs::path(dir_.path()).parent_path();; folder = folder.parent_path()) {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return folder.string();
        if (folder == folder.root_path())
            return "";
    }
}

} // namespace kit
