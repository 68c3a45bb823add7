// SPDX-License-Identifier: Apache-2.0
// The reader at the far end of a pseudo-terminal, for the target that drives
// the real POSIX serial layer. One pseudo-terminal and one thread serve every
// input of a run; the library opens the slave side by its path as its port.
#ifndef VUROVOD_FUZZ_LINE_READER_H
#define VUROVOD_FUZZ_LINE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace line {

// Opens the pseudo-terminal and starts the reader thread; ends the process
// when it cannot. Returns the slave's path.
const char *start();

// A descriptor of the slave side that stays open all along, so the line is up
// while the library has its port closed. Locking it holds the port.
int heldSlave();

// Sets the slave line as a fresh terminal has it, plus what a program that
// used the port before may have left on, by the bits of leftovers: software
// flow control (IXON, IXOFF, IXANY), upper-case folding (IUCLC), canonical
// mode with echo, CR/LF translation, eighth-bit stripping, output processing.
void leaveSettings(uint8_t leftovers);

// The longest reply the reader takes; what is longer is cut.
const size_t replyCapacity = 8192;

// Arms the reader for one exchange: once the command frame's ETX has come, it
// writes reply (after what it took in so far when echoing, as a line that
// echoes would). Returns how many bytes came from the library since the last
// exchange ended, which must be none.
size_t answer(const uint8_t *reply, size_t size, bool echo);

// Ends the exchange and returns all it took in since answer. When the library
// is to have used the line, waits for the closing sequence first (at most
// ten seconds, then it returns what came).
std::string finish(bool awaitClosing);

} // namespace line

#endif
