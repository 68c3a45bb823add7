// SPDX-License-Identifier: Apache-2.0
// A card command through the real export and the real POSIX serial layer, over
// a pseudo-terminal: the library opens the slave side as its port, and a
// reader thread on the master side (line_reader.cpp) answers the command frame
// with the input's bytes. Input: flags, which settings an earlier user left
// on the port (one byte, only with the flag settingsLeft; line_reader.h,
// leaveSettings), the card command (harness.h, CardCommand), then the
// reader's bytes. Without that flag the port keeps what the library's last
// exchange left.
//
// How a run ends at once: after the input's bytes the reader writes one
// terminator, NUL (or EOT, by a flag). The library abandons the reply at
// either of them wherever it is, skipping noise or inside a frame, so a reply
// the input leaves unfinished ends with -3 as soon as the line runs dry and
// never waits out the 2 s of a read attempt. When the input has ended the
// reply itself (ETX, NUL, EOT, a full receive buffer), the rest and the
// terminator stay unread on the line, and the next exchange's purge on open
// discards them. Hanging up after the input would end the reads as quickly,
// but the pseudo-terminal would then have to be opened anew for every input;
// the one opened at start serves the whole run, with the run's slave
// descriptor held open so that the line stays up between exchanges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "line_reader.h"
#include "link/protocol/sequences.h"

using harness::check;

namespace {

const uint8_t portMissing = 0x01;     // the port names no file: the open fails
const uint8_t portHeld = 0x02;        // someone else holds the port locked
const uint8_t portNotTerminal = 0x04; // the port is a plain file
const uint8_t lineEchoes = 0x08;      // the reader first sends back what it took in
const uint8_t endWithEot = 0x10;      // the terminator is EOT, else NUL
const uint8_t settingsLeft = 0x20;    // the port has settings left by an earlier user

const char *slave = nullptr;
std::string missingPort;
std::string plainFile;

void removePlainFile() {
    unlink(plainFile.c_str());
}

// The port the library is handed, and whether it can use it.
const char *portFor(uint8_t flags, bool *usable) {
    *usable = (flags & (portMissing | portHeld | portNotTerminal)) == 0;
    if ((flags & portMissing) != 0)
        return missingPort.c_str();
    if ((flags & portNotTerminal) != 0)
        return plainFile.c_str();
    return slave;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (slave == nullptr) {
        slave = line::start();
        missingPort = std::string(harness::scratchHome()) + "/no-such-port";
        plainFile = std::string(harness::scratchHome()) + "/plain-file";
        std::atexit(removePlainFile);
    }
    harness::Input in{bytes, size};
    const uint8_t flags = harness::takeByte(in);
    const uint8_t leftovers = (flags & settingsLeft) != 0 ? harness::takeByte(in) : 0;
    const harness::CardCommand command = harness::takeCardCommand(in);
    if (in.size >= line::replyCapacity)
        return 0;

    bool usable = false;
    const char *port = portFor(flags, &usable);
    const bool echoes = (flags & lineEchoes) != 0;
    const std::string frame = harness::cardCommandFrame(command);
    std::string answer(reinterpret_cast<const char *>(in.data), in.size);
    answer += (flags & endWithEot) != 0 ? '\x04' : '\x00';
    // An echoing line hands the library back its own opening sequence and frame first.
    const std::string seen = (echoes ? openingSequence + frame : std::string()) + answer;
    const harness::ReplyModel model = harness::modelReply(
        usable ? 0 : harness::portFails,
        harness::Input{reinterpret_cast<const uint8_t *>(seen.data()), seen.size()});

    harness::startRun();
    if ((flags & portNotTerminal) != 0) {
        FILE *file = std::fopen(plainFile.c_str(), "w");
        check(file != nullptr, "the plain file could not be made");
        std::fclose(file);
    }
    if ((flags & settingsLeft) != 0)
        line::leaveSettings(leftovers);
    if ((flags & portHeld) != 0)
        check(flock(line::heldSlave(), LOCK_EX) == 0, "the port could not be locked");
    check(line::answer(reinterpret_cast<const uint8_t *>(answer.data()), answer.size(), echoes) ==
              0,
          "the library wrote to the line between exchanges");
    harness::callCardCommand(command, port, model);
    const std::string wire = line::finish(usable);
    if ((flags & portHeld) != 0)
        check(flock(line::heldSlave(), LOCK_UN) == 0, "the port could not be unlocked");

    if ((flags & portNotTerminal) != 0) {
        struct stat file;
        check(stat(plainFile.c_str(), &file) == 0 && file.st_size == 0,
              "a plain file named as the port must stay unwritten");
    }
    const std::string expectedWire =
        usable ? openingSequence + frame + closingSequence : std::string();
    if (wire != expectedWire)
        std::fprintf(stderr, "line expected: %s\nline carried:  %s\n",
                     harness::escaped(expectedWire).c_str(), harness::escaped(wire).c_str());
    check(wire == expectedWire,
          "the line must carry the opening sequence, the frame and the closing sequence, and "
          "nothing when the port cannot be used");
    return 0;
}
