// The benchmark's command line: every option is a row of one table.
#include <string>

#include "arguments.h"
#include "exchange_bench.h"

namespace bench {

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

namespace {

bool readCount(const std::string &text, int minimum, int &out) {
    long long value = 0;
    if (!arguments::parseNumber(text, arguments::NumberForm::Decimal, minimum, 1000000, value))
        return false;
    out = static_cast<int>(value);
    return true;
}

// Few exchanges of each kind: enough to show that every part still runs.
void quick(Options &options) {
    options.runs = 1;
    options.unpaced = 5;
    options.pacedSmall = 1;
    options.pacedLarge = 0;
    options.readerExchanges = 3;
    options.maxReaders = 2;
}

struct OptionRow {
    const char *name;
    bool takesValue; // as "--name value" or "--name=value"
    bool (*apply)(Options &options, const std::string &value);
};

const OptionRow optionRows[] = {
    {"--runs", true, [](Options &o, const std::string &v) { return readCount(v, 1, o.runs); }},
    {"--unpaced", true,
     [](Options &o, const std::string &v) { return readCount(v, 1, o.unpaced); }},
    {"--paced-small", true,
     [](Options &o, const std::string &v) { return readCount(v, 1, o.pacedSmall); }},
    {"--paced-large", true,
     [](Options &o, const std::string &v) { return readCount(v, 0, o.pacedLarge); }},
    {"--reader-exchanges", true,
     [](Options &o, const std::string &v) { return readCount(v, 0, o.readerExchanges); }},
    {"--max-readers", true,
     [](Options &o, const std::string &v) { return readCount(v, 1, o.maxReaders); }},
    {"--quick", false,
     [](Options &o, const std::string &) {
         quick(o);
         return true;
     }},
    {"--check", false,
     [](Options &o, const std::string &) {
         o.check = true;
         return true;
     }},
    {"--no-paced", false,
     [](Options &o, const std::string &) {
         o.paced = false;
         return true;
     }},
    {"--no-pyserial", false,
     [](Options &o, const std::string &) {
         o.pyserial = false;
         return true;
     }},
    {"--sim", true,
     [](Options &o, const std::string &v) {
         o.sim = v;
         return true;
     }},
    {"--python", true,
     [](Options &o, const std::string &v) {
         o.python = v;
         return true;
     }},
    {"--pyserial-client", true,
     [](Options &o, const std::string &v) {
         o.pyserialClient = v;
         return true;
     }},
};

const OptionRow *findOption(const std::string &name) {
    for (const OptionRow &row : optionRows) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

} // namespace

bool parseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        const bool valueGiven = arguments::splitLongOption(argv[i], name, value);
        const OptionRow *row = findOption(name);
        if (row == nullptr || (valueGiven && !row->takesValue))
            return false;
        if (row->takesValue && !valueGiven) {
            if (i + 1 == argc)
                return false;
            value = argv[++i];
        }
        if (!row->apply(*options, value))
            return false;
    }
    return true;
}

} // namespace bench
