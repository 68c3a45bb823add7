// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <cctype>

#include "arguments.h"
#include "frames.h"
#include "link/protocol/frame.h"
#include "vurovod.h"

namespace sim {

// The most data one reply carries (a READ BINARY, an answer), as text.
#define TEXT_OF(number) #number
#define NUMBER_TEXT(number) TEXT_OF(number)
#define MAX_REPLY_DATA NUMBER_TEXT(VUROVOD_MAX_RESPONSE)

const char usageText[] =
    "usage: vurovod-sim [options]\n"
    "Emulates the card reader on a pseudo-terminal. The first line of output is\n"
    "\"reader ready on PATH\"; hosts open PATH as their serial port.\n"
    "\n"
    "It runs until SIGINT or SIGTERM (and stops within 100 ms, even mid-reply),\n"
    "or until --exchanges are done. A hang-up (--fault hangup=N) closes the line;\n"
    "the reader then comes back at once, on the same PATH when it is free again,\n"
    "prints another \"reader ready on PATH\" line and serves the next exchange,\n"
    "unless --exit-on-hangup is given.\n"
    "\n"
    "  --slots N        slots 0..N-1 (default 2), each holding a card\n"
    "  --empty S        slot S holds no card (repeatable)\n"
    "  --atr HEX        the cards' answer to power-up (default 3B021450)\n"
    "  --pin HEX        the PIN VERIFY compares with (default 123456)\n"
    "  --card MODEL     how the cards answer: direct (default: each answer in its\n"
    "                   reply), t0 (a T=0 card: 61 xx and GET RESPONSE, 6C xx for\n"
    "                   a wrong Le, command chaining, ENVELOPE) or endless (t0,\n"
    "                   but GET RESPONSE says 61 00 for ever)\n"
    "  --fault NAME     spoil every reply: noise, second-stx, nul, eot, bad-check,\n"
    "                   lower-case, wrong-len, odd-length, len0, len1, overlong,\n"
    "                   flood (endless noise), restarts (endless cut-short frames),\n"
    "                   hangup=N (close the line after N reply bytes), silent,\n"
    "                   late=MS (answer MS ms after the command, later ones after it)\n"
    "  --exit-on-hangup end after the first hang-up instead of coming back\n"
    "  --baud RATE      pace both directions at RATE baud, 10 bits a byte\n"
    "  --exchanges N    exit after answering N commands (a hung-up one counts),\n"
    "                   once the host has closed the last exchange (10 s at most)\n"
    "  --log            every frame both ways, decoded, on stderr\n"
    "  --control FIFO   read card changes from FIFO, one a line: insert S,\n"
    "                   remove S, fault NAME (the next reply only); made 0600,\n"
    "                   an existing one must be this user's FIFO, closed to others\n"
    "  --link PATH      a symbolic link at PATH to the current pseudo-terminal,\n"
    "                   kept across hang-ups, removed at the end\n"
    "  --replay TRACE   answer as the library's trace TRACE says the reader did:\n"
    "                   each command by its recorded reply (or silence), one the\n"
    "                   recording lacks with 6F00, said on stderr\n"
    "  --version        the version\n"
    "  --help           this text\n"
    "\n"
    "Each card holds the MF 3F00, a DF 1000 (AID F05655524F564F44) and in it a\n"
    "transparent EF 1001 of 300 bytes; it answers SELECT, READ BINARY (at most " MAX_REPLY_DATA
    "\nbytes at a time; 256 for a T=0 card), GET CHALLENGE and VERIFY; a T=0 card\n"
    "also GET DATA (P1 P2 the number of bytes, up to 4096) and PERFORM SECURITY\n"
    "OPERATION (INS 2A: the data's length in two bytes, then their xor).\n"
    "\n"
    "example: vurovod-sim --empty 1 --baud 9600 --log\n";

namespace {

// Bounds both --slots (1 to 256) and --empty (0 to 255); the error texts in apply spell these
// numbers out and must change with it.
const unsigned long maxSlots = 256;

const char *const valuedOptions[] = {"--slots", "--empty", "--atr",       "--pin",
                                     "--fault", "--baud",  "--exchanges", "--control",
                                     "--link",  "--card",  "--replay"};

bool takesValue(const std::string &name) {
    for (const char *option : valuedOptions) {
        if (name == option)
            return true;
    }
    return false;
}

bool parseOptionNumber(const std::string &text, unsigned long low, unsigned long high,
                       unsigned long *value) {
    long long number = 0;
    if (!arguments::parseNumber(text, arguments::NumberForm::Decimal, static_cast<long long>(low),
                                static_cast<long long>(high), number))
        return false;
    *value = static_cast<unsigned long>(number);
    return true;
}

// Hex on the command line may be in either case.
bool readHex(std::string text, size_t maxBytes, Bytes *bytes) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The size is looked at only after the conversion has worked; an empty result is refused even
    // where fromHex accepts it.
    return fromHex(text, bytes) && !bytes->empty() && bytes->size() <= maxBytes;
}

// Applies one option with its value; false with error set when it is wrong.
bool apply(const std::string &name, const std::string &value, Options *options,
           std::string *error) {
    unsigned long number = 0;
    if (name == "--slots") {
        if (!parseOptionNumber(value, 1, maxSlots, &number)) {
            *error = "--slots wants a number from 1 to 256";
            return false;
        }
        options->slots = number;
    } else if (name == "--empty") {
        if (!parseOptionNumber(value, 0, maxSlots - 1, &number)) {
            *error = "--empty wants a slot number from 0 to 255";
            return false;
        }
        options->empty.push_back(number);
    } else if (name == "--atr") {
        if (!readHex(value, maxReplyData, &options->atr)) {
            *error = "--atr wants 1 to " MAX_REPLY_DATA " bytes of hex";
            return false;
        }
    } else if (name == "--pin") {
        if (!readHex(value, 255, &options->pin)) {
            *error = "--pin wants 1 to 255 bytes of hex";
            return false;
        }
    } else if (name == "--replay") {
        options->replay = value;
    } else if (name == "--card") {
        if (!cardModelNamed(value, &options->card)) {
            *error = "--card wants direct, t0 or endless";
            return false;
        }
    } else if (name == "--fault") {
        if (!parseFault(value, &options->fault)) {
            *error = std::string("--fault wants one of ") + faultNames;
            return false;
        }
    } else if (name == "--baud") {
        if (!parseOptionNumber(value, 1, 10000000, &options->baud)) {
            *error = "--baud wants a rate in bits per second";
            return false;
        }
    } else if (name == "--control") {
        options->control = value;
    } else if (name == "--link") {
        if (value.empty()) {
            *error = "--link wants a path";
            return false;
        }
        options->link = value;
    } else if (name == "--exchanges") {
        if (!parseOptionNumber(value, 1, 1000000000, &options->exchanges)) {
            *error = "--exchanges wants a positive number";
            return false;
        }
    }
    return true;
}

} // namespace

Options defaultOptions() {
    return Options();
}

Parsed parseOptions(int argc, const char *const *argv, Options *options, std::string *error) {
    *options = defaultOptions();
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        const bool valueGiven = arguments::splitLongOption(argv[i], name, value);
        // Returns at once, so arguments after --help or --version are not looked at, while an
        // error before them has already ended the walk.
        if (name == "--help")
            return Parsed::Help;
        if (name == "--version")
            return Parsed::Version;
        if (name == "--log") {
            options->log = true;
            continue;
        }
        if (name == "--exit-on-hangup") {
            options->exitOnHangup = true;
            continue;
        }
        if (!takesValue(name)) {
            *error = "unknown option " + name;
            return Parsed::Error;
        }
        // Without a value in the same argument the next one is taken, whatever it looks like;
        // moving i past it keeps it from being read as an option.
        if (!valueGiven) {
            if (i + 1 == argc) {
                *error = name + " wants a value";
                return Parsed::Error;
            }
            value = argv[++i];
        }
        if (!apply(name, value, options, error))
            return Parsed::Error;
    }
    // Done after the loop because the two options may come in either order: --empty 2 --slots 3
    // passes, while --empty 2 alone fails, as the default count of 2 leaves only slots 0 and 1.
    for (size_t slot : options->empty) {
        if (slot >= options->slots) {
            *error = "--empty " + std::to_string(slot) + " is not one of the slots";
            return Parsed::Error;
        }
    }
    return Parsed::Run;
}

} // namespace sim
