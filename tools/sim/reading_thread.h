// SPDX-License-Identifier: Apache-2.0
// A thread of the emulator's own that reads one descriptor and hands on what
// it reads, until it is stopped: the control FIFO, the watch on the line.
#ifndef VUROVOD_SIM_READING_THREAD_H
#define VUROVOD_SIM_READING_THREAD_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

struct ReadingThread {
    std::thread thread;
    int stopPipe[2] = {-1, -1};
    // The descriptor, read under the lock by the thread and by catchUp; -1
    // once the thread has closed it.
    std::mutex lock;
    int fd = -1;
    std::function<void(const char *, size_t)> take;
};

// Reads fd from a thread of its own and calls take with each read's bytes,
// until stopReading or the end of fd; fd is closed when the thread ends, or at
// once on failure, which error then says.
bool startReading(ReadingThread *reading, int fd,
                  const std::function<void(const char *, size_t)> &take, std::string *error);

// Hands on, at once and on the caller's thread, what fd holds that the
// thread has not read yet, so that whatever was written to it before this
// call has been taken when it returns. For a non-blocking fd.
void catchUp(ReadingThread *reading);

// Stops the thread and waits for it; nothing when none runs.
void stopReading(ReadingThread *reading);

} // namespace sim

#endif
