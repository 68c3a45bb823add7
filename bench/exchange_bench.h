// SPDX-License-Identifier: Apache-2.0
// What the parts of the exchange benchmark share: its options, the exchanges
// it times, the clients it compares and the figures it gathers.
#ifndef VUROVOD_BENCH_EXCHANGE_BENCH_H
#define VUROVOD_BENCH_EXCHANGE_BENCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Options {
    std::string sim = VUROVOD_BENCH_SIM;
    std::string python = "/usr/bin/python3";
    std::string pyserialClient = VUROVOD_BENCH_SOURCE_DIR "/pyserial_client.py";
    int runs = 5;
    int unpaced = 500;        // exchanges per unpaced run
    int pacedSmall = 40;      // 16-byte replies per paced run
    int pacedLarge = 10;      // 253-byte replies per paced run
    int pacedJoined = 5;      // joined 256-byte answers per paced run
    int readerExchanges = 40; // power-ups per reader per run with several readers
    int maxReaders = 16;
    bool paced = true;
    bool pyserial = true;
    bool check = false; // a missed target ends the run with exitMissedTarget
};

// Exit statuses besides 0: a failed exchange or setup, a bad command line, a
// missed target under --check.
const int exitFailure = 1;
const int exitUsage = 2;
const int exitMissedTarget = 3;

void usage(FILE *out);
// False on a bad command line.
bool parseOptions(int argc, char **argv, Options *options);

// A failed exchange or setup: the run ends with exitFailure and this text.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a Failure with the printf-style text.
[[noreturn]] void fail(const char *format, ...);

struct Exchange {
    const char *name; // as pyserial_client.py knows it
    const char *title[2];
    unsigned char command;
    unsigned char data[7];
    size_t n;
    uint32_t replyData; // data bytes of the expected reply
    std::string atr;    // the emulator's answer to power-up, in hex
};

Exchange powerUp();
Exchange readBinary();
// The same 516-byte reply frame as READ BINARY's, carried by a power-up.
Exchange longPowerUp();

// Bytes that cross the line: opening sequence, frame, reply frame, closing sequence.
size_t wireBytes(const Exchange &exchange);
// The time of bytes on the line at 9600 baud, and of an exchange's.
double lineMicros(size_t bytes);
double wireMicros(const Exchange &exchange);

// The short exchange and the long one.
const size_t exchangeCount = 2;

// The clients of this process come first, pyserial (a process of its own) last.
enum Client {
    libraryTraceOn,
    libraryTraceOff,
    floorClient,
    bulkFloorClient,
    mandatedTraceOn,
    mandatedTraceOff,
    // The mandated floor, trace on, once more under a label of its own: set
    // against mandatedTraceOn it shows the noise of the run (the A/A figure).
    mandatedAgain,
    pyserialClient,
    clientCount
};

// The clients timed paced at 9600 baud.
const Client pacedClients[] = {libraryTraceOn,  libraryTraceOff,  floorClient,
                               mandatedTraceOn, mandatedTraceOff, mandatedAgain};
const size_t pacedClientCount = sizeof pacedClients / sizeof pacedClients[0];

extern const char *const clientNames[clientCount];

// The reader counts of the several-readers figures, up to --max-readers.
const int readerCounts[] = {1, 2, 4, 8, 16};

// The joined answer: 256 bytes from a T=0 card, which READ BINARY with Le 00
// gets through the hosts' joining of 61 xx steps (GET RESPONSE), against the
// same 256 bytes read with two single READ BINARY exchanges, and against the
// frames the joining sends, each made directly through the library.
enum JoinedClient {
    joinedAnswer,
    twoSingles,
    // The two single exchanges once more under a label of their own: the A/A figure.
    twoSinglesAgain,
    joinedFramesDirect,
    joinedClientCount
};

extern const char *const joinedClientNames[joinedClientCount];

// The answer's length: READ BINARY with Le 00 asks for 256 bytes.
const size_t joinedLength = 256;

// Unpaced, and paced at 9600 baud.
enum Pace { unpacedPace, pacedPace, paceCount };

struct JoinedFigures {
    bool measured[paceCount] = {};
    // Medians of the runs, per joined answer (two single exchanges, the frames
    // of one joined answer), microseconds.
    double wall[paceCount][joinedClientCount] = {};
    double cpu[paceCount][joinedClientCount] = {};
    int frames = 0;                           // library calls a joined answer took
    size_t singleLengths[2] = {};             // the data bytes of the two single exchanges
    size_t wireBytes[joinedClientCount] = {}; // bytes on the line per answer
};

struct ReaderFigure {
    int readers = 0;
    bool measured = false;
    double rate = 0;     // the median of the runs' aggregate exchanges per second
    double cpu = 0;      // the median of the runs' process CPU per exchange, microseconds
    double busy = 0;     // the median of the runs' process CPU per reader / wall time
    double wakeups = 0;  // the median of the runs' process wake-ups per exchange
    std::string failure; // the first wrong result or hang; the count's runs stop there
};

// What one benchmark run works with.
struct Setup {
    Options options;
    std::string traceOnHome;  // a directory the trace goes to
    std::string traceOffHome; // a path under a regular file: the trace cannot open
    Exchange exchanges[exchangeCount] = {powerUp(), readBinary()};
};

struct Figures {
    double cpu[exchangeCount][clientCount] = {};
    bool cpuMeasured[clientCount] = {};
    // Paced: the clients of pacedClients.
    double wall[exchangeCount][clientCount] = {};
    double pacedCpu[exchangeCount][clientCount] = {};
    double pacedWakeups[exchangeCount][clientCount] = {};
    bool wallMeasured[exchangeCount] = {};
    JoinedFigures joined;
    std::vector<ReaderFigure> readers;        // paced at 9600 baud
    std::vector<ReaderFigure> unpacedReaders; // the emulators answer at once
};

// measure.cpp: the figures of one reader.
bool pythonHasSerial(const Setup &setup);
// The card's file must hold the 253 bytes READ BINARY asks for; when it is
// smaller, the long exchange becomes a power-up with a 253-byte answer.
void chooseLargeExchange(Setup *setup);
void measureUnpaced(const Setup &setup, Figures *figures);
void measurePaced(const Setup &setup, Figures *figures);

// The order in which the clients take their turns in one round: drawn anew
// for every round (from a fixed seed, so that runs are alike), so that
// neither the place in the round nor the client before, whose settings the
// line still has, falls on one client more than on another.
struct TurnOrder {
    std::mt19937 draw{20261231};
    template <size_t count> void next(size_t (&order)[count]) {
        for (size_t k = 0; k < count; ++k)
            order[k] = k;
        std::shuffle(order, order + count, draw);
    }
};

// Exchanges a client makes in a row, unpaced, before the next one takes its turn.
const int blockSize = 2;

// Selects the emulated card's transparent EF (DF 1000, EF 1001) after a
// power-up, so that READ BINARY has a file to read.
void selectFile(const char *port);

// joined.cpp: the joined answer against the single exchanges, unpaced and paced.
void measureJoined(const Setup &setup, Figures *figures);

// readers.cpp: the aggregate rates and the CPU with 1, 2, 4, 8 and 16
// readers, paced at 9600 baud or unpaced.
std::vector<ReaderFigure> measureReaders(const Setup &setup, bool paced);

// report.cpp: the figures as the benchmark prints them.
void printFigures(const Setup &setup, const Figures &figures);
void printReaders(const Options &options, const std::vector<ReaderFigure> &readers, bool paced);
std::string ratio(double value);

// The A/A figures: the same client under two labels, unpaced CPU, paced CPU
// and paced wall, for exchange e. A figure of the run is judged only when the
// A/A figure of its kind is within maxNoise of 1.
double unpacedNoise(const Figures &figures, size_t e);
double pacedCpuNoise(const Figures &figures, size_t e);
double pacedWallNoise(const Figures &figures, size_t e);
const double maxNoise = 0.03;

// targets.cpp: the figures against the targets.
struct Target {
    std::string name;
    bool measured;
    double value;
    double limit;
    bool atMost;  // the value may not exceed the limit; otherwise it may not fall below it
    double noise; // the A/A figure of its kind; 1 where the run has none (several readers)
};

std::vector<Target> evaluateTargets(const Setup &setup, const Figures &figures);
void printTargets(const std::vector<Target> &targets);
// Names every target missed or not measured on stderr; true when there is none.
bool checkTargets(const std::vector<Target> &targets);
// Names the reader counts whose runs failed on stderr; true when none did.
bool readersRight(const Figures &figures);

// Clocks, in microseconds: this process's CPU time, and the monotonic wall clock.
double cpuMicros();
double wallMicros();
// Wake-ups so far: the times the calling thread, or this process's threads
// together, gave up the processor to wait (voluntary context switches).
double threadWakeups();
double processWakeups();
double median(std::vector<double> values);

} // namespace bench

#endif
