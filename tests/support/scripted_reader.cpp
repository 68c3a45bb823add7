#include "scripted_reader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Bound on every wait, so a broken exchange fails the test instead of hanging it.
const int waitMs = 5000;

// One byte from fd, or false when none came within the bound or the line closed.
bool takeByte(int fd, char *byte) {
    pollfd entry = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && read(fd, byte, 1) == 1;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::string serveOneExchange(int master, const std::string &reply,
                             const std::function<void()> &atFrame) {
    std::string received;
    char byte = 0;
    bool gotFrame = false;
    while (!gotFrame && takeByte(master, &byte)) {
        received += byte;
        gotFrame = byte == '\x03';
    }
    if (atFrame)
        atFrame();
    const std::string answer = gotFrame ? reply : std::string("\x04");
    if (write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        return received;
    while (!endsWith(received, "\x1B%A") && takeByte(master, &byte))
        received += byte;
    return received;
}

} // namespace testsupport
