// What one exchange costs a host: the library over a pseudo-terminal against
// the reader emulator, side by side with comparison clients: the floor, a
// minimal C client reading one byte a read() as the library does, the bulk
// floor, the same client taking as many bytes as each read() gives
// (floor_client.c), and a pyserial script (pyserial_client.py).
//
// Unpaced, the emulator answers at once and the figure is the CPU time of
// this process per exchange (the emulator is a process of its own). Paced at
// 9600 baud, the figure is the wall time per exchange, set against the floor
// and against the time the bytes need on the line. With several readers, each
// its own emulator and its own host thread, the figure is the exchanges per
// second of all of them together, every answer checked.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "floor_client.h"
#include "vurovod.h"

namespace {

// ---------------------------------------------------------------- options

struct Options {
    std::string sim = VUROVOD_BENCH_SIM;
    std::string python = "/usr/bin/python3";
    std::string pyserialClient = VUROVOD_BENCH_SOURCE_DIR "/pyserial_client.py";
    int runs = 5;
    int unpaced = 500;        // exchanges per unpaced run
    int pacedSmall = 40;      // 16-byte replies per paced run
    int pacedLarge = 10;      // 253-byte replies per paced run
    int readerExchanges = 40; // power-ups per reader per run with several readers
    int maxReaders = 8;
    bool paced = true;
    bool pyserial = true;
    bool check = false; // a missed target ends the run with exitMissedTarget
};

// Exit statuses besides 0: a failed exchange or setup, a bad command line, a
// missed target under --check.
const int exitFailure = 1;
const int exitUsage = 2;
const int exitMissedTarget = 3;

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: vurovod-bench-exchange [options]\n"
                 "  --runs N            runs per figure, the median is shown (5)\n"
                 "  --unpaced N         exchanges per unpaced run (500)\n"
                 "  --paced-small N     16-byte replies per paced run (40)\n"
                 "  --paced-large N     253-byte replies per paced run, 0 skips them (10)\n"
                 "  --reader-exchanges N\n"
                 "                      power-ups per reader per run with several readers,\n"
                 "                      0 skips them (40)\n"
                 "  --max-readers N     several readers: 1, 2, 4 and 8 of them, up to N (8)\n"
                 "  --no-paced          no paced figures of one reader\n"
                 "  --no-pyserial       no pyserial figures\n"
                 "  --quick             1 run, 5 unpaced exchanges, 1 paced 16-byte reply,\n"
                 "                      3 power-ups for 1 and 2 readers\n"
                 "  --check             exit with 3 when a target is missed or not measured\n"
                 "  --sim PATH          the emulator (%s)\n"
                 "  --python PATH       interpreter with pyserial (/usr/bin/python3)\n"
                 "  --pyserial-client PATH\n",
                 VUROVOD_BENCH_SIM);
}

bool parseCount(const char *text, int minimum, int *out) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < minimum || value > 1000000)
        return false;
    *out = static_cast<int>(value);
    return true;
}

// The options that take a count, the least each accepts and where it goes.
struct CountOption {
    const char *name;
    int minimum;
    int Options::*field;
};

const CountOption countOptions[] = {{"--runs", 1, &Options::runs},
                                    {"--unpaced", 1, &Options::unpaced},
                                    {"--paced-small", 1, &Options::pacedSmall},
                                    {"--paced-large", 0, &Options::pacedLarge},
                                    {"--reader-exchanges", 0, &Options::readerExchanges},
                                    {"--max-readers", 1, &Options::maxReaders}};

const CountOption *findCountOption(const std::string &name) {
    for (const CountOption &option : countOptions) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

bool parseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const CountOption *count = findCountOption(arg);
        if (count != nullptr) {
            if (!hasValue || !parseCount(argv[++i], count->minimum, &(options->*count->field)))
                return false;
        } else if (arg == "--quick") {
            options->runs = 1;
            options->unpaced = 5;
            options->pacedSmall = 1;
            options->pacedLarge = 0;
            options->readerExchanges = 3;
            options->maxReaders = 2;
        } else if (arg == "--check") {
            options->check = true;
        } else if (arg == "--no-paced") {
            options->paced = false;
        } else if (arg == "--no-pyserial") {
            options->pyserial = false;
        } else if (arg == "--sim" && hasValue) {
            options->sim = argv[++i];
        } else if (arg == "--python" && hasValue) {
            options->python = argv[++i];
        } else if (arg == "--pyserial-client" && hasValue) {
            options->pyserialClient = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// What fail() must not leave behind: the emulators it started, the scratch folder.
std::vector<pid_t> emulatorPids;
std::string scratch;

// The most readers the several-readers figures drive at once.
const int mostReaders = 8;

// The log of the emulator of reader k (1 to mostReaders) with several readers.
std::string readerLog(int reader) {
    return scratch + "/emulator-reader-" + std::to_string(reader) + ".log";
}

void removeScratch() {
    if (scratch.empty())
        return;
    for (int reader = 1; reader <= mostReaders; ++reader)
        unlink(readerLog(reader).c_str());
    const char *names[] = {"/home/VUROVOD.log",   "/home", "/not-a-directory", "/emulator.log",
                           "/emulator-paced.log", ""};
    for (const char *name : names) {
        const std::string path = scratch + name;
        if (unlink(path.c_str()) != 0)
            rmdir(path.c_str());
    }
}

[[noreturn]] void fail(const char *format, ...) {
    for (const pid_t pid : emulatorPids) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    removeScratch();
    va_list args;
    va_start(args, format);
    std::fputs("vurovod-bench-exchange: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(exitFailure);
}

// ---------------------------------------------------------------- clocks

double cpuMicros() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval &t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

double wallMicros() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---------------------------------------------------------------- the emulator

struct Emulator {
    pid_t pid = -1;
    std::string port;
    std::string log;
};

std::string readFile(const std::string &path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return text;
}

// Starts the emulator with its output in a log file, and waits for the first
// line of that output: "reader ready on <slave path>".
Emulator startEmulator(const Options &options, const std::vector<std::string> &extra,
                       const std::string &log) {
    std::vector<std::string> words = {options.sim};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    Emulator emulator;
    emulator.log = log;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        fail("cannot create %s: %s", log.c_str(), std::strerror(errno));
    emulator.pid = fork();
    if (emulator.pid < 0)
        fail("fork: %s", std::strerror(errno));
    if (emulator.pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    emulatorPids.push_back(emulator.pid);

    const std::string ready = "reader ready on ";
    for (int waited = 0; waited < 1000; ++waited) {
        const std::string text = readFile(log);
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            if (text.compare(0, ready.size(), ready) != 0)
                fail("the emulator said \"%s\"", text.substr(0, end).c_str());
            emulator.port = text.substr(ready.size(), end - ready.size());
            return emulator;
        }
        int status;
        if (waitpid(emulator.pid, &status, WNOHANG) == emulator.pid)
            fail("the emulator %s ended before it was ready:\n%s", options.sim.c_str(),
                 text.c_str());
        usleep(10000);
    }
    fail("the emulator was not ready after 10 s");
}

void stopEmulator(Emulator *emulator) {
    if (emulator->pid <= 0)
        return;
    kill(emulator->pid, SIGTERM);
    waitpid(emulator->pid, nullptr, 0);
    emulatorPids.erase(std::remove(emulatorPids.begin(), emulatorPids.end(), emulator->pid),
                       emulatorPids.end());
    emulator->pid = -1;
}

// ---------------------------------------------------------------- exchanges

struct Exchange {
    const char *name; // as pyserial_client.py knows it
    const char *title[2];
    unsigned char command;
    unsigned char data[7];
    size_t n;
    uint32_t replyData; // data bytes of the expected reply
    std::string atr;    // the emulator's answer to power-up, in hex
};

// The emulated card's answer to power-up for the 16-byte reply: 3B 02 14.
const char shortAtr[] = "3B0214";

// 253 bytes: the longest answer to power-up a reply frame can carry.
std::string longAtr() {
    std::string hex = "3B";
    char pair[3];
    for (unsigned i = 1; i < 253; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", (i * 37 + 11) & 0xFF);
        hex += pair;
    }
    return hex;
}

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

// The same 516-byte reply frame, carried by a power-up.
Exchange longPowerUp() {
    return {"power-up", {"power-up", "253-byte answer"}, 0xE1, {0x00}, 1, 253, longAtr()};
}

// Bytes that cross the line: opening sequence, frame, reply frame, closing sequence.
size_t wireBytes(const Exchange &exchange) {
    const size_t frame = 2 * exchange.n + 8;
    const size_t reply = 2 + 2 * (exchange.replyData + 4);
    return 3 + frame + reply + 3;
}

double wireMicros(const Exchange &exchange) {
    return static_cast<double>(wireBytes(exchange)) * 10 * 1e6 / 9600;
}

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

// Selects the emulated card's transparent EF (DF 1000, EF 1001) after a
// power-up, so that READ BINARY has a file to read.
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

// Size of the selected file: READ BINARY with Le 0 reads up to its end.
size_t selectedFileSize(const char *port) {
    unsigned char resp[253];
    unsigned char respLength = 0;
    unsigned char status[20];
    const int result = vuroVodCommunication(0, 0x00, 0xB0, 0x00, 0x00, 0, nullptr, 0x00, resp,
                                            &respLength, status, port);
    return result == 0 ? respLength : 0;
}

// ---------------------------------------------------------------- clients

// The clients of this process come first, pyserial (a process of its own) last.
enum Client {
    libraryTraceOn,
    libraryTraceOff,
    floorClient,
    bulkFloorClient,
    pyserialClient,
    clientCount
};

const char *const clientNames[clientCount] = {
    "library, trace on", "library, trace off", "floor (minimal C, 1 byte a read)",
    "bulk floor (minimal C, bulk reads)", "pyserial client"};

struct Homes {
    std::string traceOn;  // a directory the trace goes to
    std::string traceOff; // a path under a regular file: the trace cannot open
};

Homes homes;

bool clientExchange(Client client, const Exchange &exchange, const char *port) {
    if (client == floorClient)
        return floorOne(exchange, port, floorExchange);
    if (client == bulkFloorClient)
        return floorOne(exchange, port, floorBulkExchange);
    return libraryExchange(exchange, port);
}

void runClient(Client client, const Exchange &exchange, const char *port, int count) {
    if (client == libraryTraceOn || client == libraryTraceOff)
        setenv("HOME", client == libraryTraceOn ? homes.traceOn.c_str() : homes.traceOff.c_str(),
               1);
    for (int i = 0; i < count; ++i) {
        if (!clientExchange(client, exchange, port))
            fail("%s: %s failed on %s", clientNames[client], exchange.name, port);
    }
    setenv("HOME", homes.traceOn.c_str(), 1);
}

// Runs the pyserial client for count exchanges; returns the CPU per exchange
// it measured itself, after its start-up.
double runPyserial(const Options &options, const Exchange &exchange, const char *port, int count) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        fail("pipe: %s", std::strerror(errno));
    const std::string countText = std::to_string(count);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork: %s", std::strerror(errno));
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(options.python.c_str(), options.python.c_str(), options.pyserialClient.c_str(),
              "--port", port, "--exchange", exchange.name, "--count", countText.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char chunk[512];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            output.append(chunk, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double micros = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "cpu_us_per_exchange %lf", &micros) != 1)
        fail("the pyserial client failed (%s) on %s:\n%s", exchange.name, port, output.c_str());
    return micros;
}

bool pythonHasSerial(const Options &options) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(options.python.c_str(), options.python.c_str(), "-c", "import serial",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// CPU per exchange of this process over count exchanges.
double measureCpu(Client client, const Exchange &exchange, const char *port, int count) {
    const double start = cpuMicros();
    runClient(client, exchange, port, count);
    return (cpuMicros() - start) / count;
}

struct Timing {
    double wall;
    double cpu;
};

// Wall time and CPU time per exchange over count exchanges.
Timing measureWall(Client client, const Exchange &exchange, const char *port, int count) {
    const double wallStart = wallMicros();
    const double cpuStart = cpuMicros();
    runClient(client, exchange, port, count);
    return {(wallMicros() - wallStart) / count, (cpuMicros() - cpuStart) / count};
}

// ---------------------------------------------------------------- several readers

// The reader counts of the several-readers figures, up to --max-readers.
const int readerCounts[] = {1, 2, 4, 8};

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
    std::string text;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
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

// Starts the emulators of count readers, paced at 9600 baud, and checks one
// power-up on each from this thread alone.
std::vector<Emulator> startReaders(const Options &options, int count,
                                   std::vector<Reader> *readers) {
    std::vector<Emulator> emulators;
    for (int k = 0; k < count; ++k) {
        Reader reader{"", {0x3B, 0x02, static_cast<unsigned char>(0x21 + k)}};
        emulators.push_back(startEmulator(
            options, {"--atr", hexText(reader.atr, sizeof reader.atr), "--baud", "9600"},
            readerLog(k + 1)));
        reader.port = emulators.back().port;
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
ReaderSample abandonReaders(ReaderRun *run, std::vector<Emulator> *emulators,
                            std::vector<std::thread> *threads, double allowed) {
    run->stop = true;
    size_t waiting;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        waiting = run->outcomes.size() - run->finished;
    }
    for (Emulator &emulator : *emulators)
        stopEmulator(&emulator);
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
ReaderSample timeReaders(const std::vector<Reader> &readers, std::vector<Emulator> *emulators,
                         int count) {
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
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        start = wallMicros();
        run->go = true;
        run->changed.notify_all();
    }
    if (!awaitReaders(run.get(), limit))
        return abandonReaders(run.get(), emulators, &threads, allowed);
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
    sample.rate = static_cast<double>(readers.size()) * count * 1e6 / (end - start);
    return sample;
}

struct ReaderFigure {
    int readers = 0;
    bool measured = false;
    double rate = 0;     // the median of the runs' aggregate exchanges per second
    std::string failure; // the first wrong result or hang; the count's runs stop there
};

ReaderFigure measureReaderCount(const Options &options, int count, bool *hung) {
    ReaderFigure figure;
    figure.readers = count;
    std::vector<Reader> readers;
    std::vector<Emulator> emulators = startReaders(options, count, &readers);
    std::vector<double> rates;
    for (int run = 0; run < options.runs && figure.failure.empty() && !*hung; ++run) {
        const ReaderSample sample = timeReaders(readers, &emulators, options.readerExchanges);
        figure.failure = sample.failure;
        *hung = sample.hung;
        rates.push_back(sample.rate);
    }
    for (Emulator &emulator : emulators)
        stopEmulator(&emulator);
    figure.measured = figure.failure.empty();
    figure.rate = median(rates);
    return figure;
}

// The aggregate rates with 1, 2, 4 and 8 readers. After a hang, threads are
// still inside the library and the larger counts are not measured.
std::vector<ReaderFigure> measureReaders(const Options &options) {
    std::vector<ReaderFigure> figures;
    bool hung = false;
    for (const int readers : readerCounts) {
        if (readers > options.maxReaders || readers > mostReaders || hung)
            break;
        figures.push_back(measureReaderCount(options, readers, &hung));
    }
    return figures;
}

// ---------------------------------------------------------------- figures

const size_t exchangeCount = 2;
Exchange exchanges[exchangeCount] = {powerUp(), readBinary()};

struct Figures {
    double cpu[exchangeCount][clientCount] = {};
    bool cpuMeasured[clientCount] = {};
    double wall[exchangeCount][2] = {}; // library (trace on), floor
    double pacedCpu[exchangeCount][2] = {};
    bool wallMeasured[exchangeCount] = {};
    std::vector<ReaderFigure> readers;
};

// An emulator for one exchange, with the card's file selected for READ BINARY.
Emulator emulatorFor(const Options &options, const Exchange &exchange, bool paced) {
    std::vector<std::string> arguments = {"--atr", exchange.atr};
    if (paced) {
        arguments.push_back("--baud");
        arguments.push_back("9600");
    }
    Emulator emulator = startEmulator(options, arguments,
                                      scratch + (paced ? "/emulator-paced.log" : "/emulator.log"));
    if (exchange.command == 0xE3)
        selectFile(emulator.port.c_str());
    return emulator;
}

// The card's file must hold the 253 bytes READ BINARY asks for; when it is
// smaller, a power-up with a 253-byte answer carries the same reply frame.
void chooseLargeExchange(const Options &options) {
    Emulator emulator = emulatorFor(options, exchanges[1], false);
    const size_t size = selectedFileSize(emulator.port.c_str());
    stopEmulator(&emulator);
    if (size >= exchanges[1].replyData)
        return;
    std::printf("note: the emulated card's file holds %zu bytes, fewer than the 253 READ BINARY "
                "asks for;\n      the large exchange is a power-up answered with a 253-byte ATR "
                "(the same 516-byte reply frame)\n",
                size);
    exchanges[1] = longPowerUp();
}

void measureUnpaced(const Options &options, Figures *figures) {
    for (size_t e = 0; e < exchangeCount; ++e) {
        const Exchange &exchange = exchanges[e];
        Emulator emulator = emulatorFor(options, exchange, false);
        const char *port = emulator.port.c_str();
        std::vector<double> samples[clientCount];
        // Warm up every client: first-call paths, page faults, the trace file.
        for (int c = libraryTraceOn; c < pyserialClient; ++c)
            runClient(static_cast<Client>(c), exchange, port, 2);
        for (int run = 0; run < options.runs; ++run) {
            // Rotate the order of the C clients from run to run.
            for (int k = 0; k < pyserialClient; ++k) {
                const int c = (k + run) % pyserialClient;
                samples[c].push_back(
                    measureCpu(static_cast<Client>(c), exchange, port, options.unpaced));
            }
            if (options.pyserial)
                samples[pyserialClient].push_back(
                    runPyserial(options, exchange, port, options.unpaced));
        }
        stopEmulator(&emulator);
        for (int c = 0; c < clientCount; ++c)
            figures->cpu[e][c] = median(samples[c]);
    }
    for (int c = libraryTraceOn; c < pyserialClient; ++c)
        figures->cpuMeasured[c] = true;
    figures->cpuMeasured[pyserialClient] = options.pyserial;
}

void measurePaced(const Options &options, Figures *figures) {
    const int counts[exchangeCount] = {options.pacedSmall, options.pacedLarge};
    const Client clients[2] = {libraryTraceOn, floorClient};
    for (size_t e = 0; e < exchangeCount; ++e) {
        if (counts[e] == 0)
            continue;
        const Exchange &exchange = exchanges[e];
        Emulator emulator = emulatorFor(options, exchange, true);
        const char *port = emulator.port.c_str();
        std::vector<double> walls[2];
        std::vector<double> cpus[2];
        for (int run = 0; run < options.runs; ++run) {
            // Alternate which client goes first, so neither always follows the other.
            for (int k = 0; k < 2; ++k) {
                const int c = (k + run) % 2;
                const Timing timing = measureWall(clients[c], exchange, port, counts[e]);
                walls[c].push_back(timing.wall);
                cpus[c].push_back(timing.cpu);
            }
        }
        stopEmulator(&emulator);
        for (int c = 0; c < 2; ++c) {
            figures->wall[e][c] = median(walls[c]);
            figures->pacedCpu[e][c] = median(cpus[c]);
        }
        figures->wallMeasured[e] = true;
    }
}

std::string micros(double value) {
    char text[32];
    if (value >= 10000)
        std::snprintf(text, sizeof text, "%.2f ms", value / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f us", value);
    return text;
}

std::string ratio(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

void row(const char *label, const std::string &first, const std::string &second) {
    std::printf("  %-34s %22s %22s\n", label, first.c_str(), second.c_str());
}

const char *verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// "model name" of /proc/cpuinfo, where there is one.
std::string processorName() {
    const std::string info = readFile("/proc/cpuinfo");
    const std::string key = "model name";
    const size_t at = info.find(key);
    if (at == std::string::npos)
        return "unknown processor";
    const size_t colon = info.find(':', at);
    const size_t end = info.find('\n', at);
    if (colon == std::string::npos || end == std::string::npos || colon > end)
        return "unknown processor";
    return info.substr(colon + 2, end - colon - 2);
}

void printFigures(const Options &options, const Figures &figures) {
    std::printf("\nmachine: %s, %ld processors online\n", processorName().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("median of %d run%s; unpaced: %d exchanges a run; paced: %d and %d exchanges a "
                "run\n",
                options.runs, options.runs == 1 ? "" : "s", options.unpaced, options.pacedSmall,
                options.pacedLarge);
    std::printf("\n  %-34s %22s %22s\n", "", exchanges[0].title[0], exchanges[1].title[0]);
    std::printf("  %-34s %22s %22s\n", "", exchanges[0].title[1], exchanges[1].title[1]);
    std::printf("host CPU per exchange, unpaced\n");
    for (int c = 0; c < clientCount; ++c) {
        if (figures.cpuMeasured[c])
            row(clientNames[c], micros(figures.cpu[0][c]), micros(figures.cpu[1][c]));
        else
            row(clientNames[c], "skipped", "skipped");
    }
    const auto cpuRatio = [&](size_t e, Client a, Client b) {
        return figures.cpu[e][a] / figures.cpu[e][b];
    };
    row("pyserial / library trace on",
        figures.cpuMeasured[pyserialClient] ? ratio(cpuRatio(0, pyserialClient, libraryTraceOn))
                                            : "-",
        figures.cpuMeasured[pyserialClient] ? ratio(cpuRatio(1, pyserialClient, libraryTraceOn))
                                            : "-");
    row("library trace off / floor", ratio(cpuRatio(0, libraryTraceOff, floorClient)),
        ratio(cpuRatio(1, libraryTraceOff, floorClient)));
    row("library trace off / bulk floor", ratio(cpuRatio(0, libraryTraceOff, bulkFloorClient)),
        ratio(cpuRatio(1, libraryTraceOff, bulkFloorClient)));

    std::printf("wall time per exchange, paced at 9600 baud\n");
    const auto pacedRow = [&](const char *label, auto value) {
        std::string cells[exchangeCount];
        for (size_t e = 0; e < exchangeCount; ++e)
            cells[e] = figures.wallMeasured[e] ? value(e) : "skipped";
        row(label, cells[0], cells[1]);
    };
    char wireLabels[exchangeCount][40];
    for (size_t e = 0; e < exchangeCount; ++e)
        std::snprintf(wireLabels[e], sizeof wireLabels[e], "%zu bytes, %s", wireBytes(exchanges[e]),
                      micros(wireMicros(exchanges[e])).c_str());
    row("on the wire (10 bits a byte)", wireLabels[0], wireLabels[1]);
    pacedRow("library, trace on", [&](size_t e) { return micros(figures.wall[e][0]); });
    pacedRow(clientNames[floorClient], [&](size_t e) { return micros(figures.wall[e][1]); });
    pacedRow("library / floor",
             [&](size_t e) { return ratio(figures.wall[e][0] / figures.wall[e][1]); });
    pacedRow("library / wire time",
             [&](size_t e) { return ratio(figures.wall[e][0] / wireMicros(exchanges[e])); });
    pacedRow("floor / wire time",
             [&](size_t e) { return ratio(figures.wall[e][1] / wireMicros(exchanges[e])); });
    std::printf("host CPU per exchange, paced (for information)\n");
    pacedRow("library, trace on", [&](size_t e) { return micros(figures.pacedCpu[e][0]); });
    pacedRow(clientNames[floorClient], [&](size_t e) { return micros(figures.pacedCpu[e][1]); });
    pacedRow("library / floor",
             [&](size_t e) { return ratio(figures.pacedCpu[e][0] / figures.pacedCpu[e][1]); });
}

void printReaders(const Options &options, const std::vector<ReaderFigure> &readers) {
    std::printf("several readers at once: power-up at 9600 baud, each reader its own emulator "
                "and host thread,\n%d exchanges a reader a run, every answer checked\n",
                options.readerExchanges);
    if (readers.empty()) {
        std::printf("  skipped\n");
        return;
    }
    std::printf("  %-8s %16s %16s %24s\n", "readers", "exchanges/s", "a reader",
                "/ (N x one reader's)");
    const double one = readers[0].measured ? readers[0].rate : 0;
    for (const ReaderFigure &figure : readers) {
        if (!figure.measured) {
            std::printf("  %-8d FAILED: %s\n", figure.readers, figure.failure.c_str());
            continue;
        }
        char rate[32];
        char each[32];
        std::snprintf(rate, sizeof rate, "%.2f", figure.rate);
        std::snprintf(each, sizeof each, "%.2f", figure.rate / figure.readers);
        std::printf("  %-8d %16s %16s %24s\n", figure.readers, rate, each,
                    one > 0 ? ratio(figure.rate / (figure.readers * one)).c_str() : "-");
    }
}

// ---------------------------------------------------------------- targets

// Ratios of the medians of one run; CPU is this process's per exchange, unpaced.
const double maxTraceOffPerFloor[exchangeCount] = {1.0, 0.2}; // library trace off / floor
const double maxTraceOffPerBulkFloor = 1.5;                   // library trace off / bulk floor
const double minPyserialPerTraceOn[exchangeCount] = {4, 30};  // pyserial / library trace on
const double maxPacedWallPerFloor = 1.01;                     // wall at 9600 baud, library / floor
const double minReaderScaling = 0.95; // N readers' exchanges/s / (N x one reader's)

struct Target {
    std::string name;
    bool measured;
    double value;
    double limit;
    bool atMost; // the value may not exceed the limit; otherwise it may not fall below it
};

bool met(const Target &target) {
    return target.measured &&
           (target.atMost ? target.value <= target.limit : target.value >= target.limit);
}

void addExchangeTargets(const Figures &figures, std::vector<Target> *targets) {
    const auto cpuRatio = [&](size_t e, Client a, Client b) {
        return figures.cpu[e][a] / figures.cpu[e][b];
    };
    for (size_t e = 0; e < exchangeCount; ++e) {
        const std::string exchange =
            std::string(exchanges[e].title[0]) + ", " + exchanges[e].title[1];
        targets->push_back({"CPU library trace off / floor, " + exchange, true,
                            cpuRatio(e, libraryTraceOff, floorClient), maxTraceOffPerFloor[e],
                            true});
        targets->push_back({"CPU library trace off / bulk floor, " + exchange, true,
                            cpuRatio(e, libraryTraceOff, bulkFloorClient), maxTraceOffPerBulkFloor,
                            true});
        targets->push_back(
            {"CPU pyserial / library trace on, " + exchange, figures.cpuMeasured[pyserialClient],
             cpuRatio(e, pyserialClient, libraryTraceOn), minPyserialPerTraceOn[e], false});
        targets->push_back({"paced wall library / floor, " + exchange, figures.wallMeasured[e],
                            figures.wall[e][0] / figures.wall[e][1], maxPacedWallPerFloor, true});
    }
}

void addReaderTargets(const Figures &figures, std::vector<Target> *targets) {
    const ReaderFigure *one = nullptr;
    for (const ReaderFigure &figure : figures.readers) {
        if (figure.readers == 1 && figure.measured)
            one = &figure;
    }
    for (const int readers : readerCounts) {
        if (readers == 1)
            continue;
        Target target = {std::to_string(readers) + " readers / (" + std::to_string(readers) +
                             " x one reader's exchanges/s)",
                         false, 0, minReaderScaling, false};
        for (const ReaderFigure &figure : figures.readers) {
            if (figure.readers == readers && figure.measured && one != nullptr) {
                target.measured = true;
                target.value = figure.rate / (readers * one->rate);
            }
        }
        targets->push_back(target);
    }
}

std::vector<Target> evaluateTargets(const Figures &figures) {
    std::vector<Target> targets;
    addExchangeTargets(figures, &targets);
    addReaderTargets(figures, &targets);
    return targets;
}

void printTargets(const std::vector<Target> &targets) {
    std::printf("\ntargets (ratios of the medians)\n");
    for (const Target &target : targets) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%s %.2f", target.atMost ? "at most" : "at least",
                      target.limit);
        std::printf("  %-68s %8s  %-16s %s\n", target.name.c_str(),
                    target.measured ? ratio(target.value).c_str() : "-", limit,
                    target.measured ? verdict(met(target)) : "not measured");
    }
}

// Names every target missed or not measured on stderr; true when there is none.
bool checkTargets(const std::vector<Target> &targets) {
    bool allMet = true;
    for (const Target &target : targets) {
        if (met(target))
            continue;
        allMet = false;
        if (target.measured)
            std::fprintf(stderr, "vurovod-bench-exchange: missed target: %s is %.4f, %s %.2f\n",
                         target.name.c_str(), target.value, target.atMost ? "at most" : "at least",
                         target.limit);
        else
            std::fprintf(stderr, "vurovod-bench-exchange: missed target: %s was not measured\n",
                         target.name.c_str());
    }
    return allMet;
}

// Names the reader counts whose runs failed on stderr; true when none did.
bool readersRight(const Figures &figures) {
    bool right = true;
    for (const ReaderFigure &figure : figures.readers) {
        if (figure.measured)
            continue;
        right = false;
        std::fprintf(stderr, "vurovod-bench-exchange: %d readers at once failed: %s\n",
                     figure.readers, figure.failure.c_str());
    }
    return right;
}

void makeScratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vurovod-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        fail("mkdtemp: %s", std::strerror(errno));
    scratch = pattern;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage(stderr);
        return exitUsage;
    }
    if (access(options.sim.c_str(), X_OK) != 0)
        fail("no emulator at %s (build vurovod-sim, or pass --sim)", options.sim.c_str());

    // The library's trace goes to $HOME: never the real one.
    makeScratch();
    homes.traceOn = scratch + "/home";
    if (mkdir(homes.traceOn.c_str(), 0700) != 0)
        fail("mkdir %s: %s", homes.traceOn.c_str(), std::strerror(errno));
    const std::string plainFile = scratch + "/not-a-directory";
    const int plain = open(plainFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (plain < 0)
        fail("cannot create %s: %s", plainFile.c_str(), std::strerror(errno));
    close(plain);
    homes.traceOff = plainFile + "/home";
    setenv("HOME", homes.traceOn.c_str(), 1);

    if (options.pyserial && !pythonHasSerial(options)) {
        std::printf("note: pyserial skipped: %s cannot import serial (apt-get install "
                    "python3-serial)\n",
                    options.python.c_str());
        options.pyserial = false;
    }

    Figures figures;
    chooseLargeExchange(options);
    measureUnpaced(options, &figures);
    if (options.paced)
        measurePaced(options, &figures);
    if (options.readerExchanges > 0)
        figures.readers = measureReaders(options);
    printFigures(options, figures);
    printReaders(options, figures.readers);
    const std::vector<Target> targets = evaluateTargets(figures);
    printTargets(targets);
    removeScratch();
    // A wrong answer fails the run whatever the timings; a missed target only under --check.
    const bool right = readersRight(figures);
    const bool targetsMet = !options.check || checkTargets(targets);
    if (!right)
        return exitFailure;
    return targetsMet ? 0 : exitMissedTarget;
}
