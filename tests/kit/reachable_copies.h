// SPDX-License-Identifier: Apache-2.0
// Copies of programs and libraries for a test that runs them as another user.
// The build tree may lie under a folder that others cannot enter (a 0700
// home, a container's /root, mktemp -d), where such a user cannot even load
// the client. The copies sit in a fresh folder of the temporary directory
// that everyone may enter and read and only its owner may change, so another
// user can run them and cannot replace them.
#ifndef VUROVOD_TESTS_KIT_REACHABLE_COPIES_H
#define VUROVOD_TESTS_KIT_REACHABLE_COPIES_H

#include <string>

#include "temp_dir.h"

namespace kit {

class ReachableCopies {
  public:
    // Throws std::runtime_error when the folder cannot be made.
    ReachableCopies();

    const std::string &path() const { return dir_.path(); }
    // Copies file into the folder as name, readable and, where the file is,
    // executable by everyone; returns the copy's path. Throws
    // std::runtime_error when the copy fails.
    std::string add(const std::string &file, const std::string &name);
    // "" when other users can reach the folder; otherwise the first folder
    // above it that they cannot pass through (TMPDIR may name one).
    std::string closedAbove() const;

  private:
    TempDir dir_;
};

} // namespace kit

#endif
