// SPDX-License-Identifier: Apache-2.0
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace kit {

// Makes scratch directories and removes them with their contents in the destructor, and swaps the
// HOME variable for the lifetime of a guard object. A HomeAt set to a TempDir's path should be
// destroyed first, or HOME names a removed directory for a while.
TempDir::TempDir(const std::string &prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("cannot create a temporary directory " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the program.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

HomeAt::HomeAt(const std::string &dir) {
    const char *home = std::getenv("HOME");
    if (home != nullptr) {
        // Copied at once, since setenv may invalidate the pointer from getenv.
        savedHome_ = home;
        hadHome_ = true;
    }
    setenv("HOME", dir.c_str(), 1);
}

HomeAt::~HomeAt() {
    if (hadHome_)
        setenv("HOME", savedHome_.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace kit
