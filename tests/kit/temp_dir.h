// SPDX-License-Identifier: Apache-2.0
// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes: a HOME that keeps the trace of every
// exchange away from the real home directory, or a place for scratch files.
#ifndef VUROVOD_TESTS_KIT_TEMP_DIR_H
#define VUROVOD_TESTS_KIT_TEMP_DIR_H

#include <string>

namespace kit {

class TempDir {
  public:
    // prefix names the directory (prefix-XXXXXX); throws std::runtime_error
    // when it cannot be made.
    explicit TempDir(const std::string &prefix = "vurovod-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // Writes a file of that name in the directory and returns its path.
    std::string write(const std::string &name, const std::string &content) const;

  private:
    std::string path_;
};

// The directory as HOME for as long as the object lives; the old HOME (or
// none) comes back after.
class HomeAt {
  public:
    explicit HomeAt(const std::string &dir);
    ~HomeAt();
    HomeAt(const HomeAt &) = delete;
    HomeAt &operator=(const HomeAt &) = delete;

  private:
    std::string savedHome_;
    bool hadHome_ = false;
};

} // namespace kit

#endif
