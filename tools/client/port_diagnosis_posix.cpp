// SPDX-License-Identifier: Apache-2.0
// Why a port cannot be used, on Linux and other POSIX systems, and clearing
// the exclusivity a program that ended left on one.
#include "port_diagnosis.h"

#include "command_line.h"
#include "link/serial/holders.h"
#include "posix_files.h"
#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "a character device that is not a terminal";
}

std::string groupName(gid_t gid) {
    char record[4096];
    group entry;
    group *found = nullptr;
    if (getgrgid_r(gid, &entry, record, sizeof record, &found) != 0 || found == nullptr)
        return std::to_string(gid);
    return found->gr_name;
}

std::string processName(const std::string &pid) {
    return "pid " + pid + " (" + firstLineOf("/proc/" + pid + "/comm") + ")";
}

// The pseudo-terminal a master descriptor serves, from its fdinfo; -1 when
// the descriptor is not a master.
long ptyIndexServed(const std::string &fdInfo) {
    std::ifstream info(fdInfo);
    for (std::string line; std::getline(info, line);) {
        if (line.compare(0, 10, "tty-index:") == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return -1;
}

// The index of a pseudo-terminal's slave (/dev/pts/N gives N), -1 for any
// other device.
long ptyIndexOf(dev_t device) {
    const unsigned first = 136; // the slaves' majors: 136 to 143
    if (major(device) < first || major(device) >= first + 8)
        return -1;
    return static_cast<long>(major(device) - first) * 256 + static_cast<long>(minor(device));
}

// What one process holds of the device: the device itself, and whether it
// serves the line's other end (the master of the pseudo-terminal).
struct Holding {
    bool opens = false;
    bool serves = false;
};

Holding holdingOf(const std::string &pid, dev_t device) {
    Holding holding;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR *fds = opendir(fdDir.c_str());
    if (fds == nullptr)
        return holding;
    const long ptyIndex = ptyIndexOf(device);
    const dev_t ptmx = makedev(5, 2);
    while (dirent *fd = readdir(fds)) {
        struct stat info;
        if (fd->d_name[0] == '.' || stat((fdDir + "/" + fd->d_name).c_str(), &info) != 0 ||
            !S_ISCHR(info.st_mode))
            continue;
        if (info.st_rdev == device)
            holding.opens = true;
        else if (ptyIndex >= 0 && info.st_rdev == ptmx &&
                 ptyIndexServed("/proc/" + pid + "/fdinfo/" + fd->d_name) == ptyIndex)
            holding.serves = true;
    }
    closedir(fds);
    return holding;
}

// The other processes that have the device open, "pid 123 (cat)" each. One
// that also holds the master of a pseudo-terminal is the reader's side of the
// line (the emulator keeps the slave open too), not another user of the port.
// Processes of other users are hidden from non-root.
std::vector<std::string> openersOf(dev_t device) {
    std::vector<std::string> openers;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return openers;
    const std::string self = std::to_string(getpid());
    while (dirent *process = readdir(proc)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const Holding holding = holdingOf(pid, device);
        if (holding.opens && !holding.serves)
            openers.push_back(processName(pid));
    }
    closedir(proc);
    std::sort(openers.begin(), openers.end());
    return openers;
}

// The process that holds a lock on the device file, as "pid 123 (miniterm)":
// /proc/locks names the device by the major and minor number, in hex, of the
// file system it lies on, and its inode.
std::string lockHolderOf(const struct stat &file) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        fields >> number >> kind;
        if (kind == "->") // a process waiting for the lock, not holding it
            continue;
        fields >> mode >> access >> pid >> where;
        unsigned fsMajor = 0, fsMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &fsMajor, &fsMinor, &inode) != 3)
            continue;
        if (fsMajor == major(file.st_dev) && fsMinor == minor(file.st_dev) &&
            inode == file.st_ino && pid.find_first_not_of("0123456789") == std::string::npos)
            return processName(pid);
    }
    return std::string();
}

// Held: the lock holder when there is one; otherwise, as when the port was
// opened for exclusive use without a lock, whoever has it open. With neither,
// the line was left exclusive by a program that ended in the middle of a call
// while something (a bridge such as socat or ser2net) kept its far end open.
std::string busy(const std::string &port, const struct stat &file) {
    std::string holder = lockHolderOf(file);
    if (holder.empty())
        holder = commaList(openersOf(file.st_rdev));
    if (holder.empty())
        return port + " was left exclusive by a program that ended; `vurovod unlock " + port +
               "` as root, or restart the bridge";
    return port + " is held by another program, " + holder + "; close it and try again";
}

// The name of a user, or its number where it has none.
std::string userName(uid_t uid) {
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

// A pseudo-terminal is its maker's: left to root or to the tty group (which
// may only write to it), joining a group opens nothing.
bool madeByItsOwner(const struct stat &info) {
    if (ptyIndexOf(info.st_rdev) < 0)
        return false;
    const group *tty = getgrnam("tty");
    return info.st_gid == 0 || (tty != nullptr && info.st_gid == tty->gr_gid);
}

// What open() said, in the user's terms.
std::string openProblem(const std::string &port, const struct stat &info, int error) {
    if ((error == EACCES || error == EPERM) && madeByItsOwner(info))
        return "permission denied on " + port +
               "; a pseudo-terminal is its maker's: it belongs to " + userName(info.st_uid) +
               "; run this as " + userName(info.st_uid) +
               ", or start the program that makes it as yourself";
    if ((error == EACCES || error == EPERM) && info.st_gid == 0)
        return "permission denied on " + port +
               "; only root may open it: a udev rule can give it to the dialout group";
    if (error == EACCES || error == EPERM)
        return "permission denied on " + port + "; its group is " + groupName(info.st_gid) +
               ": join it (sudo usermod -aG " + groupName(info.st_gid) + " $USER) and log in again";
    if (error == EBUSY)
        return busy(port, info);
    if (error == ENXIO || error == ENODEV)
        return "no such device: " + port + " has no device behind it (unplugged?)";
    return "cannot open " + port + ": " + std::strerror(error);
}

// The controlling terminal of the client, from /proc/self/stat; 0 when it
// has none.
dev_t controllingTerminal() {
    const std::string stat = firstLineOf("/proc/self/stat");
    // The name in parentheses may hold spaces: the fields follow its ")".
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(end + 1));
    std::string state, parent, group, session;
    unsigned long number = 0;
    if (!(fields >> state >> parent >> group >> session >> number))
        return 0;
    return makedev((number >> 8) & 0xFFF, (number & 0xFF) | ((number >> 12) & 0xFFF00));
}

bool isOwnTerminal(dev_t device) {
    if (device == makedev(5, 0) || device == controllingTerminal())
        return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat info;
        if (isatty(fd) == 1 && fstat(fd, &info) == 0 && info.st_rdev == device)
            return true;
    }
    return false;
}

// The system console and the virtual consoles tty0 to tty63 (ttyS0 is 4, 64).
bool isConsole(dev_t device) {
    return device == makedev(5, 1) || (major(device) == 4 && minor(device) < 64);
}

// The terminal the user types into would be switched to raw mode, with
// Ctrl-C off, and its keystrokes read as replies.
std::string terminalProblem(const std::string &port, dev_t device) {
    if (isOwnTerminal(device))
        return port + " is the terminal vurovod runs in, not a serial port";
    if (isConsole(device))
        return port + " is a console, not a serial port";
    return std::string();
}

} // namespace

std::string portProblem(const std::string &port) {
    struct stat info;
    if (stat(port.c_str(), &info) != 0) {
        if ((errno == ENOENT || errno == ENOTDIR) && hasPrefix(port, "/dev/pts/"))
            return "no such device: " + port +
                   "; pseudo-terminals are not listed by vurovod ports: take the path from the "
                   "program that made it (vurovod-sim says \"reader ready on PATH\") and check "
                   "that it still runs";
        if (errno == ENOENT || errno == ENOTDIR)
            return "no such device: " + port + " (vurovod ports lists the serial ports present)";
        return "cannot use " + port + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(info.st_mode))
        return port + " is not a serial device but " + fileKind(info.st_mode);
    // Opening the multiplexer makes a new pseudo-terminal, and every program
    // that made one has it open.
    if (info.st_rdev == makedev(5, 2))
        return port + " is the pseudo-terminal multiplexer, not a port: a pseudo-terminal's "
                      "port is its /dev/pts/N (vurovod-sim says \"reader ready on PATH\")";
    std::string terminal = terminalProblem(port, info.st_rdev);
    if (!terminal.empty())
        return terminal;
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openProblem(port, info, errno);
    std::string problem;
    termios settings;
    if (tcgetattr(fd, &settings) != 0)
        problem = port + " is not a serial device but " + fileKind(info.st_mode);
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = busy(port, info);
    close(fd); // the lock goes with it
    return problem;
}

int unlockPort(const std::string &port, std::string &said) {
    struct stat info;
    if (stat(port.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        said = "no such device: " + port;
        return exitPortUnusable;
    }
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        said = errno == EBUSY ? "only root may clear the exclusivity of " + port +
                                    ": sudo vurovod unlock " + port
                              : openProblem(port, info, errno);
        return exitFailed;
    }
    int exclusive = 0;
    int status = exitSuccess;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) {
        said = port + " is not exclusive: nothing to clear";
    } else if (openElsewhere(fd)) {
        const std::string holders = commaList(openersOf(info.st_rdev));
        said = port + " is held exclusively by a program that runs" +
               (holders.empty() ? "" : ", " + holders) + "; left as it is";
        status = exitFailed;
    } else {
        ioctl(fd, TIOCNXCL);
        said = "cleared the exclusivity a program that ended left on " + port;
    }
    close(fd);
    return status;
}

std::vector<std::string> otherOpeners(const std::string &port) {
    struct stat info;
    if (stat(port.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return std::vector<std::string>();
    return openersOf(info.st_rdev);
}
