// SPDX-License-Identifier: Apache-2.0
// Ports, the trace and the waiting notice on Linux and other POSIX systems.
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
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
        return "dialout";
    return found->gr_name;
}

std::string readLine(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Another process that has the device open, as "pid 123 (minicom)"; empty
// when none can be seen (processes of other users are hidden from non-root).
std::string holderOf(dev_t device) {
    std::string holder;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return holder;
    const std::string self = std::to_string(getpid());
    while (dirent *process = readdir(proc)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR *fds = opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        while (dirent *fd = readdir(fds)) {
            struct stat info;
            if (fd->d_name[0] == '.' || stat((fdDir + "/" + fd->d_name).c_str(), &info) != 0)
                continue;
            if (S_ISCHR(info.st_mode) && info.st_rdev == device) {
                holder = "pid " + pid + " (" + readLine("/proc/" + pid + "/comm") + ")";
                break;
            }
        }
        closedir(fds);
        if (!holder.empty())
            break;
    }
    closedir(proc);
    return holder;
}

std::string busy(const std::string &port, dev_t device) {
    const std::string holder = holderOf(device);
    return port + " is held by another program" + (holder.empty() ? "" : ", " + holder) +
           "; close it and try again";
}

// What open() said, in the user's terms.
std::string openProblem(const std::string &port, const struct stat &info, int error) {
    if ((error == EACCES || error == EPERM) && info.st_gid == 0)
        return "permission denied on " + port +
               "; only root may open it: a udev rule can give it to the dialout group";
    if (error == EACCES || error == EPERM)
        return "permission denied on " + port + "; its group is " + groupName(info.st_gid) +
               ": join it (sudo usermod -aG " + groupName(info.st_gid) + " $USER) and log in again";
    if (error == EBUSY)
        return busy(port, info.st_rdev);
    if (error == ENXIO || error == ENODEV)
        return "no such device: " + port + " has no device behind it (unplugged?)";
    return "cannot open " + port + ": " + std::strerror(error);
}

bool hasPrefix(const std::string &name, const char *prefix) {
    return name.compare(0, std::strlen(prefix), prefix) == 0;
}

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
    const std::string type = readLine(root + "/sys/class/tty/" + name + "/type");
    return !type.empty() && type != "0";
}

bool isCharacterDevice(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The notice and the Ctrl-C message are written from signal handlers.
char noticeText[512];
size_t noticeLength = 0;

void writeAll(const char *text, size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void showNotice(int) {
    const int saved = errno;
    writeAll(noticeText, noticeLength);
    errno = saved;
}

void interrupted(int) {
    const char message[] = "\nvurovod: stopped by Ctrl-C\n";
    writeAll(message, sizeof message - 1);
    _exit(130);
}

} // namespace

std::string libraryPortName(const std::string &port) {
    return port;
}

std::string portProblem(const std::string &port) {
    struct stat info;
    if (stat(port.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "no such device: " + port + " (vurovod ports lists the serial ports present)";
        return "cannot use " + port + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(info.st_mode))
        return port + " is not a serial device but " + fileKind(info.st_mode);
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openProblem(port, info, errno);
    std::string problem;
    termios settings;
    if (tcgetattr(fd, &settings) != 0)
        problem = port + " is not a serial device but " + fileKind(info.st_mode);
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = busy(port, info.st_rdev);
    close(fd); // the lock goes with it
    return problem;
}

std::vector<std::string> listPorts(const std::string &root) {
    std::vector<std::string> lines;
    const std::string byId = root + "/dev/serial/by-id";
    for (const std::string &name : entries(byId)) {
        // The link names the device relative to itself: ../../ttyUSB0.
        const std::filesystem::path link = byId + "/" + name;
        std::error_code failed;
        const std::filesystem::path target = std::filesystem::read_symlink(link, failed);
        if (failed)
            continue;
        const std::string device = (link.parent_path() / target).lexically_normal().string();
        const bool inRoot = device.compare(0, root.size(), root) == 0;
        lines.push_back(link.string().substr(root.size()) + " -> " +
                        (inRoot ? device.substr(root.size()) : device));
    }
    for (const std::string &name : entries(root + "/dev")) {
        const bool uart = hasPrefix(name, "ttyS");
        if (!uart && !hasPrefix(name, "ttyUSB") && !hasPrefix(name, "ttyACM"))
            continue;
        if (!isCharacterDevice(root + "/dev/" + name) || (uart && !uartPresent(root, name)))
            continue;
        lines.push_back("/dev/" + name);
    }
    return lines;
}

std::string traceFilePath() {
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/VUROVOD.log";
    char record[4096];
    passwd entry;
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, record, sizeof record, &found) != 0 || found == nullptr)
        return std::string();
    return std::string(found->pw_dir) + "/VUROVOD.log";
}

bool stdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void catchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void startWaitingNotice(const std::string &port, int delayMs) {
    if (isatty(STDERR_FILENO) != 1 || delayMs <= 0)
        return;
    const int length = std::snprintf(noticeText, sizeof noticeText,
                                     "vurovod: no answer yet from the reader on %s; still waiting "
                                     "(up to 300 s for each byte), Ctrl-C stops\n",
                                     port.c_str());
    noticeLength = length > 0 ? std::min(static_cast<size_t>(length), sizeof noticeText - 1) : 0;
    struct sigaction action = {};
    action.sa_handler = showNotice;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer = {};
    timer.it_value.tv_sec = delayMs / 1000;
    timer.it_value.tv_usec = (delayMs % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void stopWaitingNotice() {
    itimerval timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
}
