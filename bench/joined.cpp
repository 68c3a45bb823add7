// SPDX-License-Identifier: Apache-2.0
// The joined answer: what the hosts' joining of a T=0 card's answer costs
// against the exchanges it makes. READ BINARY with Le 00 asks the card for
// 256 bytes, more than one reply frame carries: the card answers 61 xx and
// the joining (iso7816/transfer.cpp, as the client and the PC/SC driver run
// it) fetches the bytes with GET RESPONSE. Beside it, the same 256 bytes read
// with two single READ BINARY exchanges, under two labels (the A/A figure),
// and the very frames the joining sent, made directly through the library.
// The clients take turns as in the other figures: unpaced a block of answers
// each, paced one, in an order drawn anew every round; the trace is on.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exchange_bench.h"
#include "process.h"
#include "transfer.h"
#include "vurovod.h"

namespace bench {

const char *const joinedClientNames[joinedClientCount] = {
    "joined (READ BINARY Le 00)", "two single READ BINARY", "two single READ BINARY, again",
    "the joined's frames, direct"};

namespace {

const unsigned char readBinaryIns = 0xB0;

// The answer asked for: READ BINARY from the file's start, Le 00 (256 bytes).
const unsigned char joinedApdu[] = {0x00, readBinaryIns, 0x00, 0x00, 0x00};

// The most frames the joining may take for it; more fail the run.
const size_t maxJoinedFrames = 8;

// One frame without command data through the library, and the answer it must get.
struct FrameStep {
    unsigned char cla;
    unsigned char ins;
    unsigned char p1;
    unsigned char p2;
    unsigned char le;
    size_t length; // answer data bytes
    unsigned char sw[2];
};

// The same 256 bytes in two single exchanges: as many as one frame carries
// from the start, then the rest.
const size_t firstSingle = VUROVOD_MAX_RESPONSE;
const FrameStep singleSteps[] = {
    {0x00,
     readBinaryIns,
     0x00,
     0x00,
     static_cast<unsigned char>(firstSingle),
     firstSingle,
     {0x90, 0x00}},
    {0x00,
     readBinaryIns,
     0x00,
     static_cast<unsigned char>(firstSingle),
     static_cast<unsigned char>(joinedLength - firstSingle),
     joinedLength - firstSingle,
     {0x90, 0x00}},
};
const size_t singleCount = sizeof singleSteps / sizeof singleSteps[0];
static_assert(singleCount == sizeof JoinedFigures::singleLengths / sizeof(size_t),
              "the figures name each single exchange's length");

// The frames the joining sent for joinedApdu and what each was answered,
// as it sent them; the direct client makes them again.
struct Recorded {
    FrameStep steps[maxJoinedFrames];
    size_t count = 0;
};

struct Sender {
    const char *port;
    Recorded *recorded; // null: not recorded
};

bool sendFrame(void *context, const iso7816::Frame &frame, iso7816::FrameReply *reply) {
    const Sender &sender = *static_cast<Sender *>(context);
    unsigned char length = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE] = {};
    const unsigned char none = 0;
    reply->result = vuroVodCommunication(0, frame.cla, frame.ins, frame.p1, frame.p2, frame.lc,
                                         frame.lc > 0 ? frame.data : &none, frame.le, reply->data,
                                         &length, status, sender.port);
    reply->length = length;
    reply->sw[0] = status[0];
    reply->sw[1] = status[1];
    Recorded *recorded = sender.recorded;
    if (recorded == nullptr)
        return true;
    // A frame with command data, or more frames than room for them, is
    // beyond what the direct client makes again: the transfer stops there.
    if (recorded->count == maxJoinedFrames || frame.lc != 0)
        return false;
    recorded->steps[recorded->count++] = {
        frame.cla, frame.ins, frame.p1, frame.p2, frame.le, reply->length, {status[0], status[1]}};
    return true;
}

// The joined answer into answer; false when it is not the whole 256 bytes with 90 00.
bool joinAnswer(const char *port, Recorded *recorded, unsigned char (&answer)[joinedLength]) {
    Sender sender{port, recorded};
    const iso7816::TransferOptions options{true, iso7816::Chaining::Off};
    const iso7816::TransferOutcome outcome = iso7816::transferApdu(
        joinedApdu, sizeof joinedApdu, options, sendFrame, &sender, answer, sizeof answer);
    return outcome.problem == iso7816::TransferProblem::None && outcome.length == joinedLength &&
           outcome.sw[0] == 0x90 && outcome.sw[1] == 0x00;
}

// One frame; its answer data go to data. False when the answer is not the one expected.
bool makeStep(const FrameStep &step, const char *port, unsigned char *data) {
    unsigned char length = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE] = {};
    const unsigned char none = 0;
    const int result = vuroVodCommunication(0, step.cla, step.ins, step.p1, step.p2, 0, &none,
                                            step.le, data, &length, status, port);
    return VUROVOD_HAS_REPLY(result) && length == step.length && status[0] == step.sw[0] &&
           status[1] == step.sw[1];
}

// The steps one after the other, their data joined into answer.
bool makeSteps(const FrameStep *steps, size_t count, const char *port,
               unsigned char (&answer)[joinedLength]) {
    unsigned char data[VUROVOD_MAX_RESPONSE];
    size_t at = 0;
    for (size_t s = 0; s < count; ++s) {
        if (!makeStep(steps[s], port, data) || at + steps[s].length > joinedLength)
            return false;
        std::memcpy(answer + at, data, steps[s].length);
        at += steps[s].length;
    }
    return true;
}

bool clientAnswer(JoinedClient client, const Recorded &recorded, const char *port) {
    unsigned char answer[joinedLength];
    switch (client) {
    case joinedAnswer:
        return joinAnswer(port, nullptr, answer);
    case joinedFramesDirect:
        return makeSteps(recorded.steps, recorded.count, port, answer);
    default:
        return makeSteps(singleSteps, singleCount, port, answer);
    }
}

// Bytes on the line for steps: each an exchange of READ BINARY's shape.
size_t stepsWireBytes(const FrameStep *steps, size_t count) {
    size_t bytes = 0;
    for (size_t s = 0; s < count; ++s) {
        const FrameStep &step = steps[s];
        const Exchange frame{"frame", {"", ""},
                             0xE3,    {0x00, step.cla, step.ins, step.p1, step.p2, 0x00, step.le},
                             7,       static_cast<uint32_t>(step.length),
                             ""};
        bytes += wireBytes(frame);
    }
    return bytes;
}

// Records the joining's frames, and checks that the joined answer holds the
// bytes the two single exchanges read.
void recordJoining(const char *port, Recorded *recorded, JoinedFigures *joined) {
    unsigned char whole[joinedLength];
    unsigned char pieces[joinedLength];
    if (!joinAnswer(port, recorded, whole))
        fail("the joined READ BINARY of %zu bytes failed on %s (after %zu frames, at most %zu "
             "recorded, none with command data)",
             joinedLength, port, recorded->count, maxJoinedFrames);
    if (!makeSteps(singleSteps, singleCount, port, pieces))
        fail("the two single READ BINARY exchanges failed on %s", port);
    if (std::memcmp(whole, pieces, joinedLength) != 0)
        fail("the joined answer is not the bytes the two single exchanges read");
    joined->frames = static_cast<int>(recorded->count);
    for (size_t s = 0; s < singleCount; ++s)
        joined->singleLengths[s] = singleSteps[s].length;
    const size_t joinedBytes = stepsWireBytes(recorded->steps, recorded->count);
    const size_t singleBytes = stepsWireBytes(singleSteps, singleCount);
    joined->wireBytes[joinedAnswer] = joinedBytes;
    joined->wireBytes[joinedFramesDirect] = joinedBytes;
    joined->wireBytes[twoSingles] = singleBytes;
    joined->wireBytes[twoSinglesAgain] = singleBytes;
}

struct Spent {
    double wall;
    double cpu;
};

Spent timeAnswers(JoinedClient client, const Recorded &recorded, const char *port, int count) {
    const double wallStart = wallMicros();
    const double cpuStart = cpuMicros();
    for (int i = 0; i < count; ++i) {
        if (!clientAnswer(client, recorded, port))
            fail("%s failed on %s", joinedClientNames[client], port);
    }
    return {wallMicros() - wallStart, cpuMicros() - cpuStart};
}

// A T=0 card's emulator with the card's file selected.
std::unique_ptr<kit::Emulator> t0Emulator(const Setup &setup, bool paced) {
    std::vector<std::string> arguments = {"--card", "t0"};
    if (paced) {
        arguments.push_back("--baud");
        arguments.push_back("9600");
    }
    auto emulator =
        std::make_unique<kit::Emulator>(setup.options.sim, arguments, setup.traceOnHome);
    selectFile(emulator->port().c_str());
    return emulator;
}

} // namespace

void measureJoined(const Setup &setup, Figures *figures) {
    const Options &options = setup.options;
    JoinedFigures &joined = figures->joined;
    const int counts[paceCount] = {options.unpaced, options.paced ? options.pacedJoined : 0};
    Recorded recorded;
    for (int pace = 0; pace < paceCount; ++pace) {
        const int count = counts[pace];
        if (count == 0)
            continue;
        const auto emulator = t0Emulator(setup, pace == pacedPace);
        const char *port = emulator->port().c_str();
        if (recorded.count == 0)
            recordJoining(port, &recorded, &joined);
        // Unpaced, a warm-up first (first-call paths, page faults), and
        // blocks of answers; paced, one answer a turn.
        const int block = pace == unpacedPace ? blockSize : 1;
        if (pace == unpacedPace) {
            for (int c = 0; c < joinedClientCount; ++c)
                timeAnswers(static_cast<JoinedClient>(c), recorded, port, block);
        }
        std::vector<double> walls[joinedClientCount];
        std::vector<double> cpus[joinedClientCount];
        TurnOrder turns;
        for (int run = 0; run < options.runs; ++run) {
            Spent spent[joinedClientCount] = {};
            for (int done = 0; done < count; done += block) {
                const int n = std::min(block, count - done);
                size_t order[joinedClientCount];
                turns.next(order);
                for (const size_t c : order) {
                    const Spent turn = timeAnswers(static_cast<JoinedClient>(c), recorded, port, n);
                    spent[c].wall += turn.wall;
                    spent[c].cpu += turn.cpu;
                }
            }
            for (int c = 0; c < joinedClientCount; ++c) {
                walls[c].push_back(spent[c].wall / count);
                cpus[c].push_back(spent[c].cpu / count);
            }
        }
        for (int c = 0; c < joinedClientCount; ++c) {
            joined.wall[pace][c] = median(walls[c]);
            joined.cpu[pace][c] = median(cpus[c]);
        }
        joined.measured[pace] = true;
    }
}

} // namespace bench
