// SPDX-License-Identifier: Apache-2.0
#include "stable_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

const char ptyDir[] = "/dev/pts/";

// Where the link at path points; "" when path is no symbolic link.
std::string linkTarget(const std::string &path) {
    char target[256];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return std::string();
    return std::string(target, static_cast<size_t>(length));
}

// A link the reader leaves: this user's, to a pseudo-terminal (it may be
// one an earlier run left behind when it was killed).
bool isReaderLink(const std::string &path, const struct stat &info) {
    return S_ISLNK(info.st_mode) && info.st_uid == geteuid() &&
           linkTarget(path).compare(0, sizeof ptyDir - 1, ptyDir) == 0;
}

} // namespace

bool pointLink(const std::string &link, const std::string &target, std::string *error) {
    struct stat info;
    const bool there = lstat(link.c_str(), &info) == 0;
    if (!there && errno != ENOENT) {
        *error = "--link " + link + ": " + std::strerror(errno);
        return false;
    }
    if (there && !isReaderLink(link, info)) {
        *error = "--link " + link + ": something else is there; it is left as it is";
        return false;
    }
    // Made beside it and renamed over it, so the link is never missing while
    // it moves from one terminal to the next.
    const std::string fresh = link + ".new" + std::to_string(getpid());
    if (symlink(target.c_str(), fresh.c_str()) != 0) {
        *error = "--link " + link + ": cannot make " + fresh + ": " + std::strerror(errno);
        return false;
    }
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        *error = "--link " + link + ": " + std::strerror(errno);
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

void removeLink(const std::string &link, const std::string &target) {
    struct stat info;
    if (lstat(link.c_str(), &info) == 0 && isReaderLink(link, info) && linkTarget(link) == target)
        unlink(link.c_str());
}

} // namespace sim
