// SPDX-License-Identifier: Apache-2.0
// The benchmark's command line: every option is a row of one table.
#include <string>

#include "arguments.h"
#include "exchange_bench.h"

namespace bench {

// Turns the command line into an Options object by way of one table. parseOptions splits each
// argument into a name and perhaps a value, findOption looks up the name's row, and apply writes
// through the member pointer that the row holds. Arguments take effect from left to right and a
// later one overrides an earlier one: --quick --runs 3 ends with 3 runs, --runs 3 --quick with 1.
// The help text is not generated from the table, so a new row needs its own line there as well.
void usage(FILE *out) {
    std::fprintf(out,
                 "usage: vurovod-bench-exchange [options]\n"
                 "  --runs N            runs per figure, the median is shown (5)\n"
                 "  --unpaced N         exchanges per unpaced run (500)\n"
                 "  --paced-small N     16-byte replies per paced run (40)\n"
                 "  --paced-large N     253-byte replies per paced run, 0 skips them (10)\n"
                 "  --paced-joined N    joined 256-byte answers per paced run, 0 skips them (5)\n"
                 "  --reader-exchanges N\n"
                 "                      power-ups per reader per run with several readers at\n"
                 "                      9600 baud (unpaced: as many as --unpaced), 0 skips\n"
                 "                      them (40)\n"
                 "  --max-readers N     several readers: 1, 2, 4, 8 and 16 of them, up to N (16)\n"
                 "  --no-paced          no paced figures of one reader\n"
                 "  --no-pyserial       no pyserial figures\n"
                 "  --quick             1 run, 5 unpaced exchanges, 1 paced 16-byte reply,\n"
                 "                      1 paced joined answer, 3 paced and 5 unpaced\n"
                 "                      power-ups for 1 and 2 readers\n"
                 "  --check             exit with 3 when a target is missed or not measured\n"
                 "  --sim PATH          the emulator (%s)\n"
                 "  --python PATH       interpreter with pyserial (/usr/bin/python3)\n"
                 "  --pyserial-client PATH\n",
                 VUROVOD_BENCH_SIM);
}

namespace {

// What an option does: sets a count, a switch or a path, or all of --quick.
enum class Kind { Count, Switch, Path, Quick };

// Only the members that belong to the row's kind are filled; the other pointers stay null. apply
// picks the pointer by kind and uses it without a null check, so kind and pointer must agree,
// which the three builders below ensure.
struct OptionRow {
    const char *name;
    Kind kind;
    int minimum = 0;                      // Count: the least it accepts
    int Options::*count = nullptr;        // Count
    bool Options::*flag = nullptr;        // Switch: set to on
    bool on = false;                      // Switch
    std::string Options::*path = nullptr; // Path
};

OptionRow count(const char *name, int minimum, int Options::*field) {
    OptionRow row{name, Kind::Count};
    row.minimum = minimum;
    row.count = field;
    return row;
}

// The stored value lets one kind serve both directions: --check sets its field to true, --no-paced
// sets its field to false.
OptionRow switched(const char *name, bool Options::*field, bool on) {
    OptionRow row{name, Kind::Switch};
    row.flag = field;
    row.on = on;
    return row;
}

OptionRow path(const char *name, std::string Options::*field) {
    OptionRow row{name, Kind::Path};
    row.path = field;
    return row;
}

// A minimum of 0 marks a count that may be zero to skip its part; the others need at least 1.
// Names must differ, since the lookup stops at the first match.
const OptionRow optionRows[] = {
    count("--runs", 1, &Options::runs),
    count("--unpaced", 1, &Options::unpaced),
    count("--paced-small", 1, &Options::pacedSmall),
    count("--paced-large", 0, &Options::pacedLarge),
    count("--paced-joined", 0, &Options::pacedJoined),
    count("--reader-exchanges", 0, &Options::readerExchanges),
    count("--max-readers", 1, &Options::maxReaders),
    OptionRow{"--quick", Kind::Quick},
    switched("--check", &Options::check, true),
    switched("--no-paced", &Options::paced, false),
    switched("--no-pyserial", &Options::pyserial, false),
    path("--sim", &Options::sim),
    path("--python", &Options::python),
    path("--pyserial-client", &Options::pyserialClient),
};

// Compares whole names, so an abbreviation such as --run finds nothing and gives null. The result
// points into the static table and stays valid.
const OptionRow *findOption(const std::string &name) {
    for (const OptionRow &row : optionRows) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

// Few exchanges of each kind: enough to show that every part still runs.
void quick(Options &options) {
    options.runs = 1;
    options.unpaced = 5;
    options.pacedSmall = 1;
    // Zero skips the 253-byte replies, the one part that --quick leaves out of its counts.
    options.pacedLarge = 0;
    options.pacedJoined = 1;
    options.readerExchanges = 3;
    options.maxReaders = 2;
}

// Carries out one row and returns false only for a count that parseNumber refuses; the field then
// keeps its earlier value.
bool apply(const OptionRow &row, const std::string &value, Options &options) {
    long long number = 0;
    switch (row.kind) {
    case Kind::Count:
        // The upper bound of 1000000 applies to every count and fits an int, so the cast below
        // loses nothing.
        if (!arguments::parseNumber(value, arguments::NumberForm::Decimal, row.minimum, 1000000,
                                    number))
            return false;
        options.*row.count = static_cast<int>(number);
        return true;
    case Kind::Switch:
        options.*row.flag = row.on;
        return true;
    case Kind::Path:
        options.*row.path = value;
        return true;
    case Kind::Quick:
        quick(options);
        return true;
    }
    return false;
}

} // namespace

// Stops with false at the first argument it can't use. Options applied before that one stay
// written in *options, so after a failure the object may be partly changed.
bool parseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        const bool valueGiven = arguments::splitLongOption(argv[i], name, value);
        const OptionRow *row = findOption(name);
        const bool takesValue =
            row != nullptr && (row->kind == Kind::Count || row->kind == Kind::Path);
        // A switch or --quick with a value attached to it is refused rather than having the value
        // ignored.
        if (row == nullptr || (valueGiven && !takesValue))
            return false;
        if (takesValue && !valueGiven) {
            if (i + 1 == argc)
                return false;
            // Takes the next argument as the value and moves past it, so that the loop doesn't
            // read it as an option. With --runs 5, the 5 is consumed here.
            value = argv[++i];
        }
        if (!apply(*row, value, *options))
            return false;
    }
    return true;
}

} // namespace bench
