// SPDX-License-Identifier: Apache-2.0
// What one exchange costs a host: the library over a pseudo-terminal against
// the reader emulator, side by side with comparison clients: the floor, a
// minimal C client reading one byte a read() as the library does, the bulk
// floor, the same client taking as many bytes as each read() gives, the
// mandated floor (floor_client.c), and a pyserial script (pyserial_client.py).
//
// Unpaced, the emulator answers at once and the figure is the CPU time of
// this process per exchange (the emulator is a process of its own). Paced at
// 9600 baud, the figure is the wall time per exchange, set against the floor
// and against the time the bytes need on the line, and the CPU a host pays
// for it. The mandated floor makes the system calls the library's design
// requires and no others, trace on and trace off, so the library is judged
// against what any code on this design must pay. With several readers, each
// its own emulator and its own host thread, the figures are the exchanges per
// second of all of them together and the CPU they cost, every answer checked.
//
// Beside them, a 256-byte answer that the hosts' joining fetches from a T=0
// card in several frames, against two single exchanges of the same bytes.
//
// This file runs the parts: options.cpp reads the command line, measure.cpp,
// joined.cpp and readers.cpp take the figures, report.cpp prints them and targets.cpp
// judges them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "exchange_bench.h"
#include "temp_dir.h"

namespace {

using namespace bench;

// The homes the library's trace goes to (never the real one): a directory,
// and a path under a regular file, where the trace cannot open.
void makeHomes(const kit::TempDir &scratch, Setup *setup) {
    setup->traceOnHome = scratch.path() + "/home";
    if (mkdir(setup->traceOnHome.c_str(), 0700) != 0)
        fail("mkdir %s: %s", setup->traceOnHome.c_str(), std::strerror(errno));
    const std::string plainFile = scratch.write("not-a-directory", "");
    setup->traceOffHome = plainFile + "/home";
    setenv("HOME", setup->traceOnHome.c_str(), 1);
}

int run(Setup &setup) {
    const kit::TempDir scratch("vurovod-bench");
    makeHomes(scratch, &setup);
    if (setup.options.pyserial && !pythonHasSerial(setup)) {
        std::printf("note: pyserial skipped: %s cannot import serial (apt-get install "
                    "python3-serial)\n",
                    setup.options.python.c_str());
        setup.options.pyserial = false;
    }

    Figures figures;
    chooseLargeExchange(&setup);
    measureUnpaced(setup, &figures);
    if (setup.options.paced)
        measurePaced(setup, &figures);
    measureJoined(setup, &figures);
    if (setup.options.readerExchanges > 0) {
        figures.readers = measureReaders(setup, true);
        figures.unpacedReaders = measureReaders(setup, false);
    }
    printFigures(setup, figures);
    printReaders(setup.options, figures.readers, true);
    printReaders(setup.options, figures.unpacedReaders, false);
    const std::vector<Target> targets = evaluateTargets(setup, figures);
    printTargets(targets);
    std::fflush(stdout); // before what --check says on stderr
    // A wrong answer fails the run whatever the timings; a missed target only under --check.
    const bool right = readersRight(figures);
    const bool targetsMet = !setup.options.check || checkTargets(targets);
    if (!right)
        return exitFailure;
    return targetsMet ? 0 : exitMissedTarget;
}

} // namespace

int main(int argc, char **argv) {
    Setup setup;
    if (!parseOptions(argc, argv, &setup.options)) {
        usage(stderr);
        return exitUsage;
    }
    try {
        if (access(setup.options.sim.c_str(), X_OK) != 0)
            fail("no emulator at %s (build vurovod-sim, or pass --sim)", setup.options.sim.c_str());
        return run(setup);
    } catch (const std::exception &failure) {
        // The emulators and the scratch folder are gone by now.
        std::fflush(stdout);
        std::fprintf(stderr, "vurovod-bench-exchange: %s\n", failure.what());
        return exitFailure;
    }
}
