// SPDX-License-Identifier: Apache-2.0
// Several readers at once, each its own emulator and its own host thread: the
// exchanges per second of all of them together and the CPU this process spent
// on them, every answer checked; paced at 9600 baud, or unpaced, where the
// readers' calls meet in the library and the trace file at full speed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange_bench.h"
#include "process.h"
#include "reply_frames.h"
#include "vurovod.h"

namespace bench {
namespace {

using Emulators = std::vector<std::unique_ptr<kit::Emulator>>;

// One reader of several: its port and the answer its card gives to power-up,
// its own, so that an answer delivered to the wrong thread shows.
struct Reader {
    std::string port;
    unsigned char atr[3];
};

// How one reader's thread ended its run.
struct ReaderOutcome {
    bool finished = false;
    double end = 0;      // wall clock when its last exchange ended
    std::string failure; // the first wrong result, empty when none
};

// What the threads of one run share; each holds it, so that a thread left
// behind in a hung call outlives nothing it uses.
struct ReaderRun {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    size_t finished = 0;
    std::vector<ReaderOutcome> outcomes; // under mutex
    std::atomic<bool> stop{false};       // one thread failed: the others stop early
};

std::string hexText(const unsigned char *bytes, size_t n) {
    return kit::hexText(kit::Bytes(bytes, bytes + n));
}

// One power-up on the reader, its result and answer checked: empty when
// right, otherwise what came back.
std::string checkedPowerUp(const Reader &reader) {
    unsigned char atr[254] = {};
    uint32_t atrLength = 0;
    const int result = vuroVodPowerUp(0, atr, &atrLength, reader.port.c_str());
    if (result != 0)
        return "result " + std::to_string(result);
    if (atrLength == sizeof reader.atr && std::memcmp(atr, reader.atr, sizeof reader.atr) == 0)
        return std::string();
    const size_t shown = std::min<size_t>(atrLength, sizeof atr);
    return "result 0 with the answer " + hexText(atr, shown) + " where " +
           hexText(reader.atr, sizeof reader.atr) + " was due";
}

// The thread of one reader: waits for the start, then count checked power-ups.
void driveReader(std::shared_ptr<ReaderRun> run, size_t index, Reader reader, int count) {
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        run->changed.wait(lock, [&run] { return run->go; });
    }
    std::string failure;
    for (int i = 0; i < count && !run->stop; ++i) {
        failure = checkedPowerUp(reader);
        if (!failure.empty()) {
            failure = "exchange " + std::to_string(i + 1) + ": " + failure;
            run->stop = true;
            break;
        }
    }
    const double end = wallMicros();
    std::lock_guard<std::mutex> lock(run->mutex);
    run->outcomes[index] = {true, end, failure};
    ++run->finished;
    run->changed.notify_all();
}

// Starts the emulators of count readers, paced at 9600 baud or not, and
// checks one power-up on each from this thread alone.
Emulators startReaders(const Setup &setup, int count, bool paced, std::vector<Reader> *readers) {
    Emulators emulators;
    for (int k = 0; k < count; ++k) {
        Reader reader{"", {0x3B, 0x02, static_cast<unsigned char>(0x21 + k)}};
        std::vector<std::string> arguments = {"--atr", hexText(reader.atr, sizeof reader.atr)};
        if (paced) {
            arguments.push_back("--baud");
            arguments.push_back("9600");
        }
        emulators.push_back(
            std::make_unique<kit::Emulator>(setup.options.sim, arguments, setup.traceOnHome));
        // A reader may end before the run does; its path must reach no other line.
        emulators.back()->holdPorts();
        reader.port = emulators.back()->port();
        readers->push_back(reader);
    }
    for (int k = 0; k < count; ++k) {
        const std::string failure = checkedPowerUp((*readers)[static_cast<size_t>(k)]);
        if (!failure.empty())
            fail("reader %d of %d, alone before the run: %s", k + 1, count, failure.c_str());
    }
    return emulators;
}

struct ReaderSample {
    double rate = 0;     // exchanges per second, all readers together
    double cpu = 0;      // process CPU per exchange
    double busy = 0;     // process CPU per reader / wall time
    double wakeups = 0;  // the process's wake-ups per exchange
    std::string failure; // empty when every exchange was right
    bool hung = false;   // threads are still inside the library
};

// Waits until every thread has finished or limit has passed; true when all have.
bool awaitReaders(ReaderRun *run, std::chrono::steady_clock::time_point limit) {
    std::unique_lock<std::mutex> lock(run->mutex);
    return run->changed.wait_until(lock, limit,
                                   [run] { return run->finished == run->outcomes.size(); });
}

// A run that did not end in time: its emulators are stopped, so that calls
// waiting on their lines end; threads still in the library after that are
// left behind.
ReaderSample abandonReaders(ReaderRun *run, Emulators *emulators, std::vector<std::thread> *threads,
                            double allowed) {
    run->stop = true;
    size_t waiting;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        waiting = run->outcomes.size() - run->finished;
    }
    emulators->clear();
    const bool ended =
        awaitReaders(run, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ReaderSample sample;
    char text[160];
    std::snprintf(text, sizeof text, "a call hung: %zu of %zu readers not done after %.0f s%s",
                  waiting, run->outcomes.size(), allowed / 1e6,
                  ended ? "" : ", calls still waiting 10 s after the emulators stopped");
    sample.failure = text;
    sample.hung = !ended;
    std::lock_guard<std::mutex> lock(run->mutex);
    for (size_t k = 0; k < threads->size(); ++k) {
        if (run->outcomes[k].finished)
            (*threads)[k].join();
        else
            (*threads)[k].detach();
    }
    return sample;
}

// One timed run: every reader's thread does count power-ups, all at once.
ReaderSample timeReaders(const std::vector<Reader> &readers, Emulators *emulators, int count) {
    const auto run = std::make_shared<ReaderRun>();
    run->outcomes.resize(readers.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < readers.size(); ++k)
        threads.emplace_back(driveReader, run, k, readers[k], count);
    // Ten times the time on the line, and 10 s besides: a hung call, not a slow one.
    const double allowed = count * wireMicros(powerUp()) * 10 + 10e6;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long>(allowed));
    double start;
    double cpuStart;
    double wakeupsStart;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        cpuStart = cpuMicros();
        wakeupsStart = processWakeups();
        start = wallMicros();
        run->go = true;
        run->changed.notify_all();
    }
    if (!awaitReaders(run.get(), limit))
        return abandonReaders(run.get(), emulators, &threads, allowed);
    const double cpu = cpuMicros() - cpuStart;
    const double wakeups = processWakeups() - wakeupsStart;
    ReaderSample sample;
    double end = start;
    size_t failed = 0;
    for (size_t k = 0; k < threads.size(); ++k) {
        threads[k].join();
        const ReaderOutcome &outcome = run->outcomes[k];
        if (!outcome.failure.empty() && failed++ == 0)
            sample.failure = "reader " + std::to_string(k + 1) + ", " + outcome.failure;
        end = std::max(end, outcome.end);
    }
    if (failed > 1)
        sample.failure += " (and " + std::to_string(failed - 1) + " more of the " +
                          std::to_string(threads.size()) + " readers)";
    const double exchanges = static_cast<double>(readers.size()) * count;
    sample.rate = exchanges * 1e6 / (end - start);
    sample.cpu = cpu / exchanges;
    sample.wakeups = wakeups / exchanges;
    sample.busy = cpu / (end - start) / static_cast<double>(readers.size());
    return sample;
}

ReaderFigure measureReaderCount(const Setup &setup, int count, bool paced, bool *hung) {
    const Options &options = setup.options;
    // Unpaced, an exchange takes microseconds, not milliseconds: as many as
    // one reader's unpaced runs take.
    const int exchanges = paced ? options.readerExchanges : options.unpaced;
    ReaderFigure figure;
    figure.readers = count;
    std::vector<Reader> readers;
    Emulators emulators = startReaders(setup, count, paced, &readers);
    std::vector<double> rates;
    std::vector<double> cpus;
    std::vector<double> busy;
    std::vector<double> wakeups;
    for (int run = 0; run < options.runs && figure.failure.empty() && !*hung; ++run) {
        const ReaderSample sample = timeReaders(readers, &emulators, exchanges);
        figure.failure = sample.failure;
        *hung = sample.hung;
        rates.push_back(sample.rate);
        cpus.push_back(sample.cpu);
        busy.push_back(sample.busy);
        wakeups.push_back(sample.wakeups);
    }
    emulators.clear();
    figure.measured = figure.failure.empty();
    figure.rate = median(rates);
    figure.cpu = median(cpus);
    figure.busy = median(busy);
    figure.wakeups = median(wakeups);
    return figure;
}

} // namespace

// The figures with 1, 2, 4, 8 and 16 readers. After a hang, threads are still
// inside the library and the larger counts are not measured.
std::vector<ReaderFigure> measureReaders(const Setup &setup, bool paced) {
    const Options &options = setup.options;
    std::vector<ReaderFigure> figures;
    bool hung = false;
    for (const int readers : readerCounts) {
        if (readers > options.maxReaders || hung)
            break;
        figures.push_back(measureReaderCount(setup, readers, paced, &hung));
    }
    return figures;
}

} // namespace bench
