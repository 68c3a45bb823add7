// SPDX-License-Identifier: Apache-2.0
// Changes to the emulated reader while it runs, asked for on a control FIFO:
// one command a line,
//   insert S      a fresh card goes into slot S (not powered)
//   remove S      the card in slot S is taken out
//   fault NAME    the next reply only is spoiled with fault NAME
// Unknown lines are reported on stderr and ignored, as are lines past
// maxQueuedControls that wait for the next answer.
#ifndef VUROVOD_SIM_CONTROL_H
#define VUROVOD_SIM_CONTROL_H

#include <cstdio>
#include <string>

#include "card.h"
#include "faults.h"

namespace sim {

// Creates the FIFO at path when it is not there and reads it from a thread of
// its own; each command taken is logged as "control: LINE" on log (nullptr
// for none) before the next command frame can see it. On failure says why in
// error.
bool startControl(const std::string &path, FILE *log, std::string *error);

// Stops reading the FIFO and closes it, and drops the commands no answer has
// taken; nothing more when it was never started.
void stopControl();

// The most commands that wait for the next answer. A host has no use for
// more between two commands (taking each of the 256 slots out and putting it
// back is 512), and a writer that floods the FIFO while no host asks anything
// then costs a few tens of kilobytes, not memory without end.
const size_t maxQueuedControls = 1024;

// Takes one control line into the queue; false (with error set) when it is
// not a command, or when maxQueuedControls wait already.
bool queueControlLine(const std::string &line, std::string *error);

// Carries out the queued commands on reader; called before each answer. A
// one-off fault replaces *fault for this answer and is undone at the next call.
void applyControl(Reader &reader, Fault *fault);

} // namespace sim

#endif
