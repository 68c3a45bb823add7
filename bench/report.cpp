// SPDX-License-Identifier: Apache-2.0
// The figures as the benchmark prints them.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "exchange_bench.h"

namespace bench {
namespace {

// Prints the measured figures to standard output as fixed-width tables, mostly with one column for
// each exchange or pace. printFigures writes the machine, the unpaced CPU figures, the paced
// figures and, through printJoined, the joined answer; printReaders writes one table of several
// readers and is called separately. Nothing is measured here: medians arrive ready, and only
// ratios, differences and units are worked out. Small lambdas turn a figure into text and hand it
// to row, which sets the layout, and they consult the measured flags first so that an absent
// figure shows as a word or a dash.
std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    // Reads to the end of the stream instead of asking for a size, because files under /proc
    // report a size of 0. A file that can't be opened gives an empty string, which processorName
    // answers with "unknown processor".
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Takes microseconds and changes to milliseconds from 10000 on: 9500 becomes "9500.0 us", 12500
// becomes "12.50 ms".
std::string micros(double value) {
    char text[32];
    if (value >= 10000)
        std::snprintf(text, sizeof text, "%.2f ms", value / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f us", value);
    return text;
}

// The widths match the heading lines printed directly with the same format. A longer text isn't
// cut; it pushes the columns after it to the right.
void row(const char *label, const std::string &first, const std::string &second) {
    std::printf("  %-34s %22s %22s\n", label, first.c_str(), second.c_str());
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
    // A colon beyond the line's end belongs to a later line, so the name's own line has none.
    if (colon == std::string::npos || end == std::string::npos || colon > end)
        return "unknown processor";
    // Skips the colon and the space after it. With the colon at 12 and the line end at 20, the 6
    // characters from 14 on are returned.
    return info.substr(colon + 2, end - colon - 2);
}

// The joined answer against the two single exchanges, unpaced and at 9600 baud.
void printJoined(const Options &options, const JoinedFigures &joined) {
    // The paced count is shown as 0 when paced runs are switched off, whatever --paced-joined
    // says.
    std::printf("\na %zu-byte answer from a T=0 card: READ BINARY with Le 00, joined from %d "
                "frames (61 xx, GET RESPONSE),\nagainst two single READ BINARY exchanges of "
                "%zu and %zu bytes; the trace on; unpaced: %d answers a run, paced: %d\n",
                joinedLength, joined.frames, joined.singleLengths[0], joined.singleLengths[1],
                options.unpaced, options.paced ? options.pacedJoined : 0);
    std::printf("  %-34s %22s %22s\n", "", "unpaced", "9600 baud");
    // Calls value only for a pace that was measured, so no ratio is formed from figures that were
    // never filled in.
    const auto joinedRow = [&](const char *label, auto value) {
        std::string cells[paceCount];
        for (int pace = 0; pace < paceCount; ++pace)
            cells[pace] = joined.measured[pace] ? value(pace) : "skipped";
        row(label, cells[0], cells[1]);
    };
    // Prints the same clients and ratios for whichever table it is given, wall time or CPU. Taking
    // the array by reference keeps both dimensions in the type, so a table of another shape won't
    // compile.
    const auto figureRows = [&](const double(&figure)[paceCount][joinedClientCount]) {
        for (int c = 0; c < joinedClientCount; ++c)
            joinedRow(joinedClientNames[c], [&](int pace) { return micros(figure[pace][c]); });
        const auto ratioRow = [&](const char *label, JoinedClient a, JoinedClient b) {
            joinedRow(label, [&](int pace) { return ratio(figure[pace][a] / figure[pace][b]); });
        };
        ratioRow("joined / two single", joinedAnswer, twoSingles);
        ratioRow("joined / its frames, direct", joinedAnswer, joinedFramesDirect);
        // The same work measured twice: how far this ratio is from 1 shows the noise against which
        // the ratios above should be read.
        ratioRow("A/A: two single again / itself", twoSinglesAgain, twoSingles);
    };
    std::printf("wall time per answer\n");
    figureRows(joined.wall);
    joinedRow("joined - two single", [&](int pace) {
        return micros(joined.wall[pace][joinedAnswer] - joined.wall[pace][twoSingles]);
    });
    std::printf("host CPU per answer\n");
    figureRows(joined.cpu);
    std::printf("on the wire (10 bits a byte, at 9600 baud)\n");
    // Worked out from byte counts, so it needs no measured flag. At 10 bits a byte, 96 bytes are
    // 960 bits, a tenth of a second at 9600 baud, shown as "100.00 ms".
    const auto wireRow = [&](const char *label, size_t bytes) {
        char text[40];
        std::snprintf(text, sizeof text, "%zu bytes", bytes);
        row(label, text, micros(lineMicros(bytes)));
    };
    wireRow("joined", joined.wireBytes[joinedAnswer]);
    wireRow("two single", joined.wireBytes[twoSingles]);
    wireRow("joined - two single", joined.wireBytes[joinedAnswer] - joined.wireBytes[twoSingles]);
}

} // namespace

// Four decimals keep small differences visible: 1.0042 is 0.42 % more than the reference.
std::string ratio(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// The tables are indexed by exchange first and client second, and the two exchanges become the two
// columns.
void printFigures(const Setup &setup, const Figures &figures) {
    const Options &options = setup.options;
    const Exchange *exchanges = setup.exchanges;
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
        // The unpaced flag is kept per client, so both columns are skipped together; the paced
        // flag further down is kept per exchange, so one column can be skipped alone.
        if (figures.cpuMeasured[c])
            row(clientNames[c], micros(figures.cpu[0][c]), micros(figures.cpu[1][c]));
        else
            row(clientNames[c], "skipped", "skipped");
    }
    // Needs both clients measured; otherwise the row stays in place with dashes, which keeps the
    // table's shape the same from run to run.
    const auto cpuRow = [&](const char *label, Client a, Client b) {
        if (figures.cpuMeasured[a] && figures.cpuMeasured[b])
            row(label, ratio(figures.cpu[0][a] / figures.cpu[0][b]),
                ratio(figures.cpu[1][a] / figures.cpu[1][b]));
        else
            row(label, "-", "-");
    };
    cpuRow("library trace on / mandated floor", libraryTraceOn, mandatedTraceOn);
    cpuRow("library trace off / mandated floor", libraryTraceOff, mandatedTraceOff);
    cpuRow("library trace off / floor", libraryTraceOff, floorClient);
    cpuRow("library trace off / bulk floor", libraryTraceOff, bulkFloorClient);
    cpuRow("pyserial / library trace on", pyserialClient, libraryTraceOn);
    cpuRow("A/A: mandated floor again / itself", mandatedAgain, mandatedTraceOn);

    std::printf("wall time per exchange, paced at 9600 baud\n");
    // The paced counterpart of cpuRow: value gets the exchange's index and isn't called for a
    // skipped exchange, so the lambdas below can divide without checking.
    const auto pacedRow = [&](const char *label, auto value) {
        std::string cells[exchangeCount];
        for (size_t e = 0; e < exchangeCount; ++e)
            cells[e] = figures.wallMeasured[e] ? value(e) : "skipped";
        row(label, cells[0], cells[1]);
    };
    // Byte count and line time share one cell. They follow from the exchange itself, so they are
    // printed even where the paced runs were skipped.
    char wireLabels[exchangeCount][40];
    for (size_t e = 0; e < exchangeCount; ++e)
        std::snprintf(wireLabels[e], sizeof wireLabels[e], "%zu bytes, %s", wireBytes(exchanges[e]),
                      micros(wireMicros(exchanges[e])).c_str());
    row("on the wire (10 bits a byte)", wireLabels[0], wireLabels[1]);
    for (const Client c : pacedClients)
        pacedRow(clientNames[c], [&](size_t e) { return micros(figures.wall[e][c]); });
    const auto wallRatio = [&](size_t e, Client a, Client b) {
        return ratio(figures.wall[e][a] / figures.wall[e][b]);
    };
    pacedRow("library trace on / floor",
             [&](size_t e) { return wallRatio(e, libraryTraceOn, floorClient); });
    // Here 1 would mean that the exchange took no longer than its bytes need on the line; 1.0200
    // means 2 % on top.
    pacedRow("library trace on / wire time", [&](size_t e) {
        return ratio(figures.wall[e][libraryTraceOn] / wireMicros(exchanges[e]));
    });
    pacedRow("floor / wire time", [&](size_t e) {
        return ratio(figures.wall[e][floorClient] / wireMicros(exchanges[e]));
    });
    pacedRow("A/A: mandated floor again / itself",
             [&](size_t e) { return ratio(pacedWallNoise(figures, e)); });
    std::printf("host CPU per exchange, paced at 9600 baud\n");
    for (const Client c : pacedClients)
        pacedRow(clientNames[c], [&](size_t e) { return micros(figures.pacedCpu[e][c]); });
    const auto pacedRatio = [&](const char *label, Client a, Client b) {
        pacedRow(label,
                 [&](size_t e) { return ratio(figures.pacedCpu[e][a] / figures.pacedCpu[e][b]); });
    };
    pacedRatio("library trace on / mandated floor", libraryTraceOn, mandatedTraceOn);
    pacedRatio("library trace off / mandated floor", libraryTraceOff, mandatedTraceOff);
    pacedRatio("library trace on / floor", libraryTraceOn, floorClient);
    pacedRatio("library trace off / floor", libraryTraceOff, floorClient);
    pacedRatio("A/A: mandated floor again / itself", mandatedAgain, mandatedTraceOn);
    std::printf("wake-ups per exchange (the thread's voluntary context switches), paced at 9600 "
                "baud\n");
    for (const Client c : pacedClients)
        pacedRow(clientNames[c], [&](size_t e) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", figures.pacedWakeups[e][c]);
            // The text must be copied into a string before the lambda returns, because the buffer
            // ends with the call.
            return std::string(text);
        });
    printJoined(options, figures.joined);
}

// Called once for each pacing. The unpaced heading says "the same" and so relies on the paced
// table being printed before it.
void printReaders(const Options &options, const std::vector<ReaderFigure> &readers, bool paced) {
    if (paced)
        std::printf("\nseveral readers at once: power-up at 9600 baud, each reader its own "
                    "emulator and host thread,\n%d exchanges a reader a run, every answer "
                    "checked, the trace on\n",
                    options.readerExchanges);
    else
        std::printf("several readers at once, unpaced: the same with emulators that answer at "
                    "once,\n%d exchanges a reader a run\n",
                    options.unpaced);
    if (readers.empty()) {
        std::printf("  skipped\n");
        return;
    }
    std::printf("  %-8s %13s %12s %21s %16s %14s %10s\n", "readers", "exchanges/s", "a reader",
                "/ (N x one reader's)", "CPU / exchange", "CPU a reader", "wake-ups");
    // The first figure is the baseline for scaling and so has to be the one with a single reader.
    // If it failed, 0 stands for no baseline and the scaling column shows a dash.
    const double one = readers[0].measured ? readers[0].rate : 0;
    for (const ReaderFigure &figure : readers) {
        // A failed count gets its reason in place of figures, and the loop goes on to the next
        // count.
        if (!figure.measured) {
            std::printf("  %-8d FAILED: %s\n", figure.readers, figure.failure.c_str());
            continue;
        }
        char rate[32];
        char each[32];
        char busy[32];
        char wakeups[32];
        std::snprintf(wakeups, sizeof wakeups, "%.1f", figure.wakeups);
        std::snprintf(rate, sizeof rate, "%.2f", figure.rate);
        std::snprintf(each, sizeof each, "%.2f", figure.rate / figure.readers);
        // The figure is a fraction of wall time per reader, so 0.0123 prints as "1.23 %".
        std::snprintf(busy, sizeof busy, "%.2f %%", figure.busy * 100);
        // Scaling compares the joint rate with that many times the single reader's: 4 readers at
        // 76 exchanges a second against 20 for one give 76 / 80, shown as 0.9500, and 19.00 for
        // each reader.
        std::printf("  %-8d %13s %12s %21s %16s %14s %10s\n", figure.readers, rate, each,
                    one > 0 ? ratio(figure.rate / (figure.readers * one)).c_str() : "-",
                    micros(figure.cpu).c_str(), busy, wakeups);
    }
}

} // namespace bench
