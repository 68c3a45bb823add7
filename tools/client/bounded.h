// SPDX-License-Identifier: Apache-2.0
// A call of the library that the client can stop: at the --timeout deadline,
// or on Ctrl-C in a session typed at a terminal. The library's calls cannot be
// left half-way, so a bounded call runs in a child process of its own (the
// library is fork-safe), which is killed when it is stopped; its result, its
// answer and the library's text for the result come back over a pipe.
#ifndef VUROVOD_TOOLS_CLIENT_BOUNDED_H
#define VUROVOD_TOOLS_CLIENT_BOUNDED_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class Stop {
    None,        // the call ran to its end
    TimedOut,    // the deadline passed first
    Interrupted, // Ctrl-C came first
};

// A buffer the call fills in, brought back from the child.
struct AnswerPart {
    void *bytes;
    size_t size;
};

struct Bounded {
    int result = 0;
    Stop stop = Stop::None;
    std::string text; // what zelkGetErrorInfo gave for result where the call ran
};

// Runs call, which fills the parts, in a child process on port. timeoutMs 0
// sets no deadline; with interruptible, Ctrl-C stops the call (otherwise it
// ends the client, as everywhere else). A call that is stopped may have been
// carried out by the card: the port is marked, and the next bounded call on
// it in this process lets the line fall silent before it sends and takes its
// reply only when nothing follows it. After a time-out the line is let fall
// silent at once, before the port is given up.
Bounded boundedCall(const std::string &port, int timeoutMs, bool interruptible,
                    const std::function<int()> &call, const std::vector<AnswerPart> &parts);

// "no answer from the reader on PORT within 2.5 s": what the client says when
// the deadline of --timeout passes, with the port as escapedText shows it.
std::string timedOutText(const std::string &shownPort, int timeoutMs);

// Lets the lines of calls that were stopped by Ctrl-C fall silent before the
// client ends, so that the next program on the port meets a quiet line.
void settleStoppedLines();

#endif
