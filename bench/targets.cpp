// SPDX-License-Identifier: Apache-2.0
// The figures against the targets. The targets are ratios of the medians of
// one run, named constants at the top of this file.
#include <cstdio>
#include <string>
#include <vector>

#include "exchange_bench.h"

namespace bench {
namespace {

// CPU is this process's per exchange. Unpaced, the library is set against the
// mandated floor, which makes the system calls the design requires and no
// others, the trace on for both or off for both.
const double maxLibraryPerMandatedFloor[exchangeCount] = {1.05, 1.08};
// A long reply handed out from the read-ahead costs a fraction of a read() a byte.
const double maxTraceOffPerFloorLong = 0.2; // library trace off / floor, the long reply
// Paced at 9600 baud, what a host pays with a real reader: the library
// against the mandated floor, which wakes for every reply byte as every
// byte-by-byte reader does, while the library gathers a reply with a handful
// of wake-ups; on the long reply, where the bytes' cost shows, also with the
// trace off against the floor reading one byte a read() (on the short one the
// floor saves more in the calls it skips, the lock and the trace among them,
// than its bytes cost); and the wall time of the library, trace on, against
// the floor's.
const double maxPacedCpuPerMandatedFloor[exchangeCount] = {0.5, 0.25};
const double maxPacedCpuPerFloorLong = 0.25;
const double maxPacedWallPerFloor = 1.01;
const double minReaderScaling = 0.95; // N readers' exchanges/s / (N x one reader's)

const char *verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// A figure is judged only in a run whose A/A figure of its kind shows the
// noise to be within maxNoise.
bool judged(const Target &target) {
    return target.measured && target.noise >= 1 - maxNoise && target.noise <= 1 + maxNoise;
}

bool met(const Target &target) {
    return judged(target) &&
           (target.atMost ? target.value <= target.limit : target.value >= target.limit);
}

void addExchangeTargets(const Setup &setup, const Figures &figures, std::vector<Target> *targets) {
    const Exchange *exchanges = setup.exchanges;
    const auto cpuRatio = [&](size_t e, Client a, Client b) {
        return figures.cpu[e][a] / figures.cpu[e][b];
    };
    for (size_t e = 0; e < exchangeCount; ++e) {
        const std::string exchange =
            std::string(exchanges[e].title[0]) + ", " + exchanges[e].title[1];
        const double unpaced = unpacedNoise(figures, e);
        const double pacedCpu = pacedCpuNoise(figures, e);
        targets->push_back({"CPU library / mandated floor, trace on, " + exchange, true,
                            cpuRatio(e, libraryTraceOn, mandatedTraceOn),
                            maxLibraryPerMandatedFloor[e], true, unpaced});
        targets->push_back({"CPU library / mandated floor, trace off, " + exchange, true,
                            cpuRatio(e, libraryTraceOff, mandatedTraceOff),
                            maxLibraryPerMandatedFloor[e], true, unpaced});
        if (e == 1)
            targets->push_back({"CPU library trace off / floor, " + exchange, true,
                                cpuRatio(e, libraryTraceOff, floorClient), maxTraceOffPerFloorLong,
                                true, unpaced});
        const auto pacedRatio = [&](Client a, Client b) {
            return figures.pacedCpu[e][a] / figures.pacedCpu[e][b];
        };
        targets->push_back({"paced CPU library / mandated floor, trace on, " + exchange,
                            figures.wallMeasured[e], pacedRatio(libraryTraceOn, mandatedTraceOn),
                            maxPacedCpuPerMandatedFloor[e], true, pacedCpu});
        targets->push_back({"paced CPU library / mandated floor, trace off, " + exchange,
                            figures.wallMeasured[e], pacedRatio(libraryTraceOff, mandatedTraceOff),
                            maxPacedCpuPerMandatedFloor[e], true, pacedCpu});
        if (e == 1)
            targets->push_back({"paced CPU library trace off / floor, " + exchange,
                                figures.wallMeasured[e], pacedRatio(libraryTraceOff, floorClient),
                                maxPacedCpuPerFloorLong, true, pacedCpu});
        targets->push_back({"paced wall library / floor, " + exchange, figures.wallMeasured[e],
                            figures.wall[e][libraryTraceOn] / figures.wall[e][floorClient],
                            maxPacedWallPerFloor, true, pacedWallNoise(figures, e)});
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
                         false,
                         0,
                         minReaderScaling,
                         false,
                         1};
        for (const ReaderFigure &figure : figures.readers) {
            if (figure.readers == readers && figure.measured && one != nullptr) {
                target.measured = true;
                target.value = figure.rate / (readers * one->rate);
            }
        }
        targets->push_back(target);
    }
}

} // namespace

std::vector<Target> evaluateTargets(const Setup &setup, const Figures &figures) {
    std::vector<Target> targets;
    addExchangeTargets(setup, figures, &targets);
    addReaderTargets(figures, &targets);
    return targets;
}

void printTargets(const std::vector<Target> &targets) {
    std::printf("\ntargets (ratios of the medians)\n");
    for (const Target &target : targets) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%s %.2f", target.atMost ? "at most" : "at least",
                      target.limit);
        std::string state = "not measured";
        if (judged(target))
            state = verdict(met(target));
        else if (target.measured)
            state = "not judged: A/A " + ratio(target.noise);
        std::printf("  %-72s %8s  %-16s %s\n", target.name.c_str(),
                    target.measured ? ratio(target.value).c_str() : "-", limit, state.c_str());
    }
}

bool checkTargets(const std::vector<Target> &targets) {
    bool allMet = true;
    for (const Target &target : targets) {
        if (met(target))
            continue;
        allMet = false;
        if (target.measured && !judged(target))
            std::fprintf(stderr,
                         "vurovod-bench-exchange: missed target: %s was not judged: its A/A "
                         "figure is %.4f, more than %.0f %% from 1\n",
                         target.name.c_str(), target.noise, maxNoise * 100);
        else if (target.measured)
            std::fprintf(stderr, "vurovod-bench-exchange: missed target: %s is %.4f, %s %.2f\n",
                         target.name.c_str(), target.value, target.atMost ? "at most" : "at least",
                         target.limit);
        else
            std::fprintf(stderr, "vurovod-bench-exchange: missed target: %s was not measured\n",
                         target.name.c_str());
    }
    return allMet;
}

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

} // namespace bench
