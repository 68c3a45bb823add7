/*
 * Opens a pseudo-terminal and plays one reader exchange on its master side. Starting an exchange
 * stores the reply, or the wish to hang up, and then launches serve() on a thread that reads one
 * frame and acts on it. The buffers are shared without a lock: they are filled before the thread
 * starts, and finish() joins it before reading the frame. Each exchange needs its finish() before
 * the next is started, because assigning to a std::thread that is still joinable ends the process.
 */
#include "pty_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
    // Set last, so ok() is true only when every step has worked; the failure paths above close the
    // descriptor themselves.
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
    // A reply longer than the buffer is cut to its 2048 bytes.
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
            // A further STX starts the frame afresh, so only the bytes from the last one on are
            // kept. An ETX before any STX ends nothing.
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
        // Keeps the destructor from closing the same descriptor number again.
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
