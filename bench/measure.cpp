// SPDX-License-Identifier: Apache-2.0
// The figures of one reader: CPU per exchange unpaced, wall time paced at
// 9600 baud, for the library and the comparison clients.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "exchange_bench.h"
#include "floor_client.h"
#include "process.h"
#include "reply_frames.h"
#include "vurovod.h"

namespace bench {

[[noreturn]] void fail(const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw Failure(text);
}

// Every thread's, to the nanosecond: an exchange is timed on its own.
double cpuMicros() {
    timespec spent;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return spent.tv_sec * 1e6 + spent.tv_nsec / 1e3;
}

double wallMicros() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double threadWakeups() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

double processWakeups() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

const char *const clientNames[clientCount] = {"library, trace on",
                                              "library, trace off",
                                              "floor (minimal C, 1 byte a read)",
                                              "bulk floor (minimal C, bulk reads)",
                                              "mandated floor, trace on",
                                              "mandated floor, trace off",
                                              "mandated floor, trace on, again",
                                              "pyserial client"};

namespace {

// The emulated card's answer to power-up for the 16-byte reply: 3B 02 14.
const char shortAtr[] = "3B0214";

// 253 bytes: the longest answer to power-up a reply frame can carry.
std::string longAtr() {
    kit::Bytes atr = {0x3B};
    for (unsigned i = 1; i < 253; ++i)
        atr.push_back(static_cast<unsigned char>((i * 37 + 11) & 0xFF));
    return kit::hexText(atr);
}

} // namespace

Exchange powerUp() {
    return {"power-up", {"power-up", "16-byte reply"}, 0xE1, {0x00}, 1, 3, shortAtr};
}

// READ BINARY of the selected file, Le 253: slot, CLA, INS, P1, P2, Lc, Le.
Exchange readBinary() {
    return {"read-binary",
            {"READ BINARY", "253-byte response"},
            0xE3,
            {0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0xFD},
            7,
            253,
            shortAtr};
}

Exchange longPowerUp() {
    return {"power-up", {"power-up", "253-byte answer"}, 0xE1, {0x00}, 1, 253, longAtr()};
}

size_t wireBytes(const Exchange &exchange) {
    const size_t frame = 2 * exchange.n + 8;
    const size_t reply = 2 + 2 * (exchange.replyData + 4);
    return 3 + frame + reply + 3;
}

double lineMicros(size_t bytes) {
    return static_cast<double>(bytes) * 10 * 1e6 / 9600;
}

double wireMicros(const Exchange &exchange) {
    return lineMicros(wireBytes(exchange));
}

bool pythonHasSerial(const Setup &setup) {
    return kit::run(setup.options.python, {"-c", "import serial"}, setup.traceOnHome).exitCode == 0;
}

void selectFile(const char *port) {
    unsigned char atr[254];
    uint32_t atrLength = 0;
    if (vuroVodPowerUp(0, atr, &atrLength, port) != 0)
        fail("the power-up before SELECT failed on %s", port);
    const unsigned char files[][2] = {{0x3F, 0x00}, {0x10, 0x00}, {0x10, 0x01}};
    for (const auto &file : files) {
        unsigned char resp[253];
        unsigned char respLength = 0;
        unsigned char status[20];
        const int result = vuroVodCommunication(0, 0x00, 0xA4, 0x00, 0x00, 2, file, 0x00, resp,
                                                &respLength, status, port);
        if (result != 0)
            fail("SELECT %02X%02X answered %d (status %02X%02X)", file[0], file[1], result,
                 status[0], status[1]);
    }
}

namespace {

// However long the pyserial client takes, it ends: a hung one fails the run.
const int pyserialTimeoutMs = 600000;

bool libraryExchange(const Exchange &exchange, const char *port) {
    if (exchange.command == 0xE1) {
        unsigned char atr[254];
        uint32_t atrLength = 0;
        return vuroVodPowerUp(0, atr, &atrLength, port) == 0 && atrLength == exchange.replyData;
    }
    const unsigned char *d = exchange.data;
    unsigned char resp[253];
    unsigned char respLength = 0;
    unsigned char status[20];
    return vuroVodCommunication(d[0], d[1], d[2], d[3], d[4], d[5], nullptr, d[6], resp,
                                &respLength, status, port) == 0 &&
           respLength == exchange.replyData;
}

// One exchange of a floor client: floorExchange or floorBulkExchange.
bool floorOne(const Exchange &exchange, const char *port,
              int (*floor)(const char *, unsigned char, const unsigned char *, size_t,
                           unsigned char *)) {
    unsigned char block[FLOOR_MAX_BLOCK];
    const int length = floor(port, exchange.command, exchange.data, exchange.n, block);
    return length == static_cast<int>(exchange.replyData) + 4 && block[1] == 0x90 &&
           block[2] == 0x00;
}

// Size of the selected file: READ BINARY with Le 0 reads up to its end.
size_t selectedFileSize(const char *port) {
    unsigned char resp[253];
    unsigned char respLength = 0;
    unsigned char status[20];
    const int result = vuroVodCommunication(0, 0x00, 0xB0, 0x00, 0x00, 0, nullptr, 0x00, resp,
                                            &respLength, status, port);
    return result == 0 ? respLength : 0;
}

bool clientExchange(Client client, const Exchange &exchange, const char *port) {
    switch (client) {
    case floorClient:
        return floorOne(exchange, port, floorExchange);
    case bulkFloorClient:
        return floorOne(exchange, port, floorBulkExchange);
    case mandatedTraceOn:
    case mandatedTraceOff:
    case mandatedAgain:
        return floorOne(exchange, port, floorMandatedExchange);
    default:
        return libraryExchange(exchange, port);
    }
}

void runClient(const Setup &setup, Client client, const Exchange &exchange, const char *port,
               int count) {
    // The clients that trace find the trace's home in HOME.
    const bool traceOff = client == libraryTraceOff || client == mandatedTraceOff;
    if (traceOff)
        setenv("HOME", setup.traceOffHome.c_str(), 1);
    for (int i = 0; i < count; ++i) {
        if (!clientExchange(client, exchange, port))
            fail("%s: %s failed on %s", clientNames[client], exchange.name, port);
    }
    setenv("HOME", setup.traceOnHome.c_str(), 1);
}

// Runs the pyserial client for count exchanges; returns the CPU per exchange
// it measured itself, after its start-up.
double runPyserial(const Setup &setup, const Exchange &exchange, const char *port, int count) {
    const Options &options = setup.options;
    const kit::Finished run = kit::run(options.python,
                                       {options.pyserialClient, "--port", port, "--exchange",
                                        exchange.name, "--count", std::to_string(count)},
                                       setup.traceOnHome, pyserialTimeoutMs);
    double micros = 0;
    if (run.exitCode != 0 || std::sscanf(run.out.c_str(), "cpu_us_per_exchange %lf", &micros) != 1)
        fail("the pyserial client failed (%s) on %s:\n%s%s", exchange.name, port, run.out.c_str(),
             run.err.c_str());
    return micros;
}

// CPU per exchange of this process over count exchanges.
double measureCpu(const Setup &setup, Client client, const Exchange &exchange, const char *port,
                  int count) {
    const double start = cpuMicros();
    runClient(setup, client, exchange, port, count);
    return (cpuMicros() - start) / count;
}

struct Timing {
    double wall;
    double cpu;
    double wakeups;
};

// Wall time, CPU time and wake-ups per exchange over count exchanges.
Timing measureWall(const Setup &setup, Client client, const Exchange &exchange, const char *port,
                   int count) {
    const double wallStart = wallMicros();
    const double cpuStart = cpuMicros();
    const double wakeupsStart = threadWakeups();
    runClient(setup, client, exchange, port, count);
    return {(wallMicros() - wallStart) / count, (cpuMicros() - cpuStart) / count,
            (threadWakeups() - wakeupsStart) / count};
}

// An emulator for one exchange, with the card's file selected for READ BINARY.
std::unique_ptr<kit::Emulator> emulatorFor(const Setup &setup, const Exchange &exchange,
                                           bool paced) {
    std::vector<std::string> arguments = {"--atr", exchange.atr};
    if (paced) {
        arguments.push_back("--baud");
        arguments.push_back("9600");
    }
    auto emulator =
        std::make_unique<kit::Emulator>(setup.options.sim, arguments, setup.traceOnHome);
    if (exchange.command == 0xE3)
        selectFile(emulator->port().c_str());
    return emulator;
}

} // namespace

void chooseLargeExchange(Setup *setup) {
    size_t size = 0;
    {
        const auto emulator = emulatorFor(*setup, setup->exchanges[1], false);
        size = selectedFileSize(emulator->port().c_str());
    }
    if (size >= setup->exchanges[1].replyData)
        return;
    std::printf("note: the emulated card's file holds %zu bytes, fewer than the 253 READ BINARY "
                "asks for;\n      the large exchange is a power-up answered with a 253-byte ATR "
                "(the same 516-byte reply frame)\n",
                size);
    setup->exchanges[1] = longPowerUp();
}

void measureUnpaced(const Setup &setup, Figures *figures) {
    const Options &options = setup.options;
    TurnOrder turns;
    for (size_t e = 0; e < exchangeCount; ++e) {
        const Exchange &exchange = setup.exchanges[e];
        const auto emulator = emulatorFor(setup, exchange, false);
        const char *port = emulator->port().c_str();
        std::vector<double> samples[clientCount];
        // Warm up every client: first-call paths, page faults, the trace file.
        for (int c = libraryTraceOn; c < pyserialClient; ++c)
            runClient(setup, static_cast<Client>(c), exchange, port, 2);
        for (int run = 0; run < options.runs; ++run) {
            // The C clients take turns a block of exchanges each, so that a
            // burst of load from elsewhere on the machine falls on all of
            // them alike.
            double spent[pyserialClient] = {};
            for (int done = 0; done < options.unpaced; done += blockSize) {
                const int count = std::min(blockSize, options.unpaced - done);
                size_t order[pyserialClient];
                turns.next(order);
                for (const size_t c : order)
                    spent[c] +=
                        measureCpu(setup, static_cast<Client>(c), exchange, port, count) * count;
            }
            for (int c = 0; c < pyserialClient; ++c)
                samples[c].push_back(spent[c] / options.unpaced);
            if (options.pyserial)
                samples[pyserialClient].push_back(
                    runPyserial(setup, exchange, port, options.unpaced));
        }
        for (int c = 0; c < clientCount; ++c)
            figures->cpu[e][c] = median(samples[c]);
    }
    for (int c = libraryTraceOn; c < pyserialClient; ++c)
        figures->cpuMeasured[c] = true;
    figures->cpuMeasured[pyserialClient] = options.pyserial;
}

void measurePaced(const Setup &setup, Figures *figures) {
    const Options &options = setup.options;
    const int counts[exchangeCount] = {options.pacedSmall, options.pacedLarge};
    for (size_t e = 0; e < exchangeCount; ++e) {
        if (counts[e] == 0)
            continue;
        const Exchange &exchange = setup.exchanges[e];
        const auto emulator = emulatorFor(setup, exchange, true);
        const char *port = emulator->port().c_str();
        std::vector<double> walls[pacedClientCount];
        std::vector<double> cpus[pacedClientCount];
        std::vector<double> wakeups[pacedClientCount];
        TurnOrder turns;
        for (int run = 0; run < options.runs; ++run) {
            // The clients take turns exchange by exchange, so that load from
            // elsewhere falls on all alike. A run's figure is the median of
            // its exchanges: at the line's pace one exchange in a while is
            // held up by the machine's other work (a wait that wakes on a
            // busy processor, a client's thread moved elsewhere), and a mean
            // would charge that to whichever client it fell on.
            std::vector<double> runWalls[pacedClientCount];
            std::vector<double> runCpus[pacedClientCount];
            std::vector<double> runWakeups[pacedClientCount];
            for (int round = 0; round < counts[e]; ++round) {
                size_t order[pacedClientCount];
                turns.next(order);
                for (const size_t c : order) {
                    const Timing timing = measureWall(setup, pacedClients[c], exchange, port, 1);
                    runWalls[c].push_back(timing.wall);
                    runCpus[c].push_back(timing.cpu);
                    runWakeups[c].push_back(timing.wakeups);
                }
            }
            for (size_t c = 0; c < pacedClientCount; ++c) {
                walls[c].push_back(median(runWalls[c]));
                cpus[c].push_back(median(runCpus[c]));
                wakeups[c].push_back(median(runWakeups[c]));
            }
        }
        for (size_t c = 0; c < pacedClientCount; ++c) {
            figures->wall[e][pacedClients[c]] = median(walls[c]);
            figures->pacedCpu[e][pacedClients[c]] = median(cpus[c]);
            figures->pacedWakeups[e][pacedClients[c]] = median(wakeups[c]);
        }
        figures->wallMeasured[e] = true;
    }
}

double unpacedNoise(const Figures &figures, size_t e) {
    return figures.cpu[e][mandatedAgain] / figures.cpu[e][mandatedTraceOn];
}

double pacedCpuNoise(const Figures &figures, size_t e) {
    return figures.pacedCpu[e][mandatedAgain] / figures.pacedCpu[e][mandatedTraceOn];
}

double pacedWallNoise(const Figures &figures, size_t e) {
    return figures.wall[e][mandatedAgain] / figures.wall[e][mandatedTraceOn];
}

} // namespace bench
