// SPDX-License-Identifier: Apache-2.0
// A thread of the emulator's own that reads one descriptor and hands on what
// it reads, until it is stopped: the control FIFO, the watch on the line.
#ifndef VUROVOD_SIM_READING_THREAD_H
#define VUROVOD_SIM_READING_THREAD_H

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace sim {

struct ReadingThread {
    std::thread thread;
    int stopPipe[2] = {-1, -1};
};

// Reads fd from a thread of its own and calls take with each read's bytes,
// until stopReading or the end of fd; fd is closed when the thread ends, or at
// once on failure, which error then says.
bool startReading(ReadingThread *reading, int fd,
                  const std::function<void(const char *, size_t)> &take, std::string *error);

// Stops the thread and waits for it; nothing when none runs.
void stopReading(ReadingThread *reading);

} // namespace sim

#endif
