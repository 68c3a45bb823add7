// SPDX-License-Identifier: Apache-2.0
// What a network port costs an exchange: the library on rfc2217:// and
// socket:// through ser2net on 127.0.0.1, and on a local pseudo-terminal,
// each route with an emulator of its own, all alike. The routes take turns
// exchange by exchange, paced at 9600 baud and unpaced; wall and this
// thread's CPU per exchange are the medians, each against the local pty, and
// so are its wake-ups (the times it gave up the processor to wait, which a
// reply read byte by byte pays for each byte).
// Then the cost of the connection alone: open, set and purge the line and
// close it, on each route.
//
//   vurovod-bench-network [--rounds N] [--paced-rounds N] [--no-paced]
// Exit 77 without ser2net, 1 when an exchange fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "link/serial/comm.h"
#include "process.h"
#include "temp_dir.h"
#include "vurovod.h"

namespace {

struct Route {
    const char *label;
    const char *mode; // "rfc2217", "socket" or "" for the local pty
    std::unique_ptr<kit::Emulator> emulator;
    std::string port;
};

long long nowNs(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool powerUp(const std::string &port) {
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t length = 0;
    return vuroVodPowerUp(0, atr, &length, port.c_str()) == 0;
}

bool apdu(const std::string &port, const std::vector<unsigned char> &command) {
    unsigned char resp[VUROVOD_RESPONSE_BUFFER_SIZE];
    unsigned char length = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE];
    const bool withData = command.size() > 5;
    const int lc = withData ? command[4] : 0;
    const int le = withData ? 0 : command[4];
    return vuroVodCommunication(0, command[0], command[1], command[2], command[3], lc,
                                withData ? command.data() + 5 : nullptr, le, resp, &length, status,
                                port.c_str()) == 0;
}

const std::vector<unsigned char> selectDf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x00};
const std::vector<unsigned char> selectEf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x01};
const std::vector<unsigned char> readBinary = {0x00, 0xB0, 0x00, 0x00, 0xFD};

struct Sample {
    std::vector<double> wallUs;
    std::vector<double> cpuUs;
    std::vector<double> wakeups;
};

// The calling thread's voluntary context switches so far.
double threadWakeups() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Call> bool measure(Sample &sample, Call call) {
    const long long wall = nowNs(CLOCK_MONOTONIC);
    const long long cpu = nowNs(CLOCK_THREAD_CPUTIME_ID);
    const double wakeups = threadWakeups();
    const bool ok = call();
    sample.wakeups.push_back(threadWakeups() - wakeups);
    sample.cpuUs.push_back((nowNs(CLOCK_THREAD_CPUTIME_ID) - cpu) / 1000.0);
    sample.wallUs.push_back((nowNs(CLOCK_MONOTONIC) - wall) / 1000.0);
    return ok;
}

// Open, set, purge and close: what a call adds to its frames on a route.
bool openAndClose(const std::string &port) {
    HANDLE handle = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DCB dcb;
    if (GetCommState(handle, &dcb) == FALSE)
        return false;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    const bool ok = SetCommState(handle, &dcb) == TRUE &&
                    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR) == TRUE;
    CloseHandle(handle);
    return ok;
}

void report(const char *title, const std::vector<Route> &routes, std::vector<Sample> &samples) {
    std::printf("\n%s\n%-12s %14s %14s %10s %10s %9s\n", title, "route", "wall µs", "CPU µs",
                "wall ÷ pty", "CPU ÷ pty", "wake-ups");
    const double localWall = median(samples[0].wallUs);
    const double localCpu = median(samples[0].cpuUs);
    for (size_t i = 0; i < routes.size(); ++i) {
        const double wall = median(samples[i].wallUs);
        const double cpu = median(samples[i].cpuUs);
        std::printf("%-12s %14.1f %14.1f %10.3f %10.3f %9.0f\n", routes[i].label, wall, cpu,
                    wall / localWall, cpu / localCpu, median(samples[i].wakeups));
    }
}

// Exchanges on every route in turn, the order turning each round.
bool runExchanges(const char *what, std::vector<Route> &routes, int rounds) {
    std::vector<Sample> powerUps(routes.size());
    std::vector<Sample> reads(routes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < routes.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(round)) % routes.size();
            const std::string &port = routes[i].port;
            if (!measure(powerUps[i], [&] { return powerUp(port); }) || !apdu(port, selectDf) ||
                !apdu(port, selectEf) ||
                !measure(reads[i], [&] { return apdu(port, readBinary); })) {
                std::fprintf(stderr, "an exchange on %s failed\n", port.c_str());
                return false;
            }
        }
    }
    std::printf("\n== %s, %d rounds (medians per exchange)", what, rounds);
    report("power-up, 16-byte reply:", routes, powerUps);
    report("READ BINARY, 253-byte response:", routes, reads);
    return true;
}

bool runConnects(std::vector<Route> &routes, int rounds) {
    std::vector<Sample> samples(routes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < routes.size(); ++i) {
            if (!measure(samples[i], [&] { return openAndClose(routes[i].port); })) {
                std::fprintf(stderr, "opening %s failed\n", routes[i].port.c_str());
                return false;
            }
        }
    }
    std::printf("\n== the port alone: open, set, purge, close (%d rounds)", rounds);
    report("per call:", routes, samples);
    return true;
}

// Starts each route's emulator and ser2net for the network ones; waits
// until every route answers.
bool startRoutes(std::vector<Route> &routes, const kit::TempDir &home, bool paced,
                 std::unique_ptr<kit::Background> &server) {
    std::string config;
    std::vector<std::string> options;
    if (paced)
        options = {"--baud", "9600"};
    for (Route &route : routes) {
        route.emulator.reset(new kit::Emulator(VUROVOD_BENCH_SIM, options, home.path()));
        if (*route.mode == '\0') {
            route.port = route.emulator->port();
            continue;
        }
        const int tcp = freePort();
        const bool telnet = std::strcmp(route.mode, "rfc2217") == 0;
        config += std::string("connection: &") + route.mode + "\n    accepter: " +
                  (telnet ? "telnet(rfc2217),tcp(nodelay)," : "tcp(nodelay),") + "127.0.0.1," +
                  std::to_string(tcp) + "\n    connector: serialdev," + route.emulator->port() +
                  ",9600n81,local\n    options:\n      kickolduser: true\n      chardelay: false\n "
                  "     mdns: false\n";
        route.port = std::string(route.mode) + "://127.0.0.1:" + std::to_string(tcp);
    }
    const std::string file = home.path() + "/ser2net.yaml";
    std::ofstream(file) << config;
    server.reset(new kit::Background("/usr/sbin/ser2net",
                                     {"-n", "-d", "-c", file, "-P", home.path() + "/ser2net.pid"},
                                     home.path()));
    // ser2net listens once it has read its configuration: until then a call
    // is refused at once, so the first exchange is tried until it works.
    for (const Route &route : routes) {
        const long long deadline = nowNs(CLOCK_MONOTONIC) + 30 * 1000000000LL;
        while (!powerUp(route.port)) {
            if (nowNs(CLOCK_MONOTONIC) > deadline) {
                std::fprintf(stderr, "%s never answered\n", route.port.c_str());
                return false;
            }
            usleep(20000);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 200;
    int pacedRounds = 10;
    bool paced = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--paced-rounds") == 0 && i + 1 < argc)
            pacedRounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-paced") == 0)
            paced = false;
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--paced-rounds N] [--no-paced]\n",
                         argv[0]);
            return 2;
        }
    }
    if (access("/usr/sbin/ser2net", X_OK) != 0) {
        std::printf("skipped: ser2net is missing: apt-get install ser2net\n");
        return 77;
    }
    for (int pass = 0; pass < (paced ? 2 : 1); ++pass) {
        const bool pacedPass = pass == 1;
        kit::TempDir home;
        setenv("HOME", home.path().c_str(), 1); // the trace goes there, as a host's would
        std::vector<Route> routes(3);
        routes[0].label = "local pty";
        routes[0].mode = "";
        routes[1].label = "rfc2217://";
        routes[1].mode = "rfc2217";
        routes[2].label = "socket://";
        routes[2].mode = "socket";
        std::unique_ptr<kit::Background> server;
        if (!startRoutes(routes, home, pacedPass, server))
            return 1;
        if (!runExchanges(pacedPass ? "paced at 9600 baud" : "unpaced", routes,
                          pacedPass ? pacedRounds : rounds))
            return 1;
        if (!pacedPass && !runConnects(routes, rounds))
            return 1;
    }
    return 0;
}
