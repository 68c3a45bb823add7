#include "pty_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <unistd.h>

TempHome::TempHome() {
    const char *old = std::getenv("HOME");
    hadHome_ = old != nullptr;
    if (hadHome_)
        oldHome_ = old;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vurovod-hardening-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr)
        return;
    dir_ = dir;
    setenv("HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
    if (hadHome_)
        setenv("HOME", oldHome_.c_str(), 1);
    else
        unsetenv("HOME");
    if (ok()) {
        unlink((dir_ + "/VUROVOD.log").c_str());
        rmdir(dir_.c_str());
    }
}

std::string TempHome::trace() const {
    std::ifstream in(dir_ + "/VUROVOD.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PtyReader::PtyReader() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, port_, sizeof port_) != 0) {
        close(master);
        return;
    }
    held_ = open(port_, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held_ < 0) {
        close(master);
        return;
    }
    master_ = master;
}

PtyReader::~PtyReader() {
    if (thread_.joinable())
        thread_.join();
    if (held_ >= 0)
        close(held_);
    if (master_ >= 0)
        close(master_);
}

void PtyReader::answer(const std::string &reply) {
    hangUp_ = false;
    replyLength_ = reply.size() < capacity ? reply.size() : capacity;
    std::memcpy(reply_, reply.data(), replyLength_);
    thread_ = std::thread(&PtyReader::serve, this);
}

void PtyReader::hangUpAfterFrame() {
    hangUp_ = true;
    replyLength_ = 0;
    thread_ = std::thread(&PtyReader::serve, this);
}

std::string PtyReader::finish() {
    if (thread_.joinable())
        thread_.join();
    return std::string(reinterpret_cast<const char *>(frame_), frameLength_);
}

void PtyReader::serve() {
    // Whatever precedes STX (the opening sequence, the closing sequence of
    // an earlier exchange) is skipped; the frame ends at ETX.
    frameLength_ = 0;
    bool inFrame = false;
    bool complete = false;
    while (!complete) {
        pollfd entry = {master_, POLLIN, 0};
        const int ready = poll(&entry, 1, 10000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return; // no frame came: the test sees an empty one
        unsigned char chunk[256];
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got && !complete; ++i) {
            if (chunk[i] == 0x02) {
                inFrame = true;
                frameLength_ = 0;
            }
            if (inFrame && frameLength_ < capacity)
                frame_[frameLength_++] = chunk[i];
            complete = inFrame && chunk[i] == 0x03;
        }
    }
    if (hangUp_) {
        close(master_);
        master_ = -1;
        return;
    }
    size_t done = 0;
    while (done < replyLength_) {
        const ssize_t put = write(master_, reply_ + done, replyLength_ - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

std::string replyFrame(unsigned char sw1, unsigned char sw2, const std::string &data) {
    std::string block;
    block += static_cast<char>(data.size() + 2);
    block += static_cast<char>(sw1);
    block += static_cast<char>(sw2);
    block += data;
    unsigned char check = 0;
    for (char c : block)
        check ^= static_cast<unsigned char>(c);
    block += static_cast<char>(check);
    std::string frame = "\x02";
    for (char c : block) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        frame += pair;
    }
    return frame + "\x03";
}
