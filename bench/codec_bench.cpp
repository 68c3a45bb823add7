// SPDX-License-Identifier: Apache-2.0
// Cost of the codec and the frame work of the largest exchange: the hex text
// of a full block both ways, the largest command frame and the largest reply.
#include <benchmark/benchmark.h>

#include <cstring>

#include "link/protocol/frame.h"
#include "link/protocol/hex.h"

namespace {

// The largest reply block: LEN 255, SW1 SW2, 253 data bytes and the check byte.
const size_t largestBlock = 257;

void fillPattern(unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
}

// The largest reply block and its hex text.
struct HexBlock {
    unsigned char bytes[largestBlock];
    char text[2 * largestBlock];
};

HexBlock makeHexBlock() {
    HexBlock block;
    fillPattern(block.bytes, sizeof block.bytes);
    hexEncode(block.text, block.bytes, sizeof block.bytes);
    return block;
}

// Times one pass of the codec over the largest block; pass also keeps the
// compiler from dropping what it wrote.
template <typename Pass> void timeHexBlock(benchmark::State &state, Pass pass) {
    HexBlock block = makeHexBlock();
    for (auto _ : state) {
        pass(block);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largestBlock));
}

void BM_hexEncode(benchmark::State &state) {
    timeHexBlock(state, [](HexBlock &block) {
        hexEncode(block.text, block.bytes, sizeof block.bytes);
        benchmark::DoNotOptimize(block.text);
    });
}
BENCHMARK(BM_hexEncode);

void BM_hexDecode(benchmark::State &state) {
    timeHexBlock(state, [](HexBlock &block) {
        hexDecode(block.bytes, block.text, sizeof block.text);
        benchmark::DoNotOptimize(block.bytes);
    });
}
BENCHMARK(BM_hexDecode);

void BM_buildCommandFrame(benchmark::State &state) {
    unsigned char data[maxCommandFrameData];
    fillPattern(data, sizeof data);
    char frame[commandFrameSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildCommandFrame(frame, cardCommand, data, sizeof data));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof data));
}
BENCHMARK(BM_buildCommandFrame);

// A well-formed gathered reply of LEN 255: STX, 514 hex characters, ETX.
int makeLargestReply(char *frame) {
    unsigned char block[largestBlock];
    block[0] = 255;
    block[1] = 0x90;
    block[2] = 0x00;
    fillPattern(block + 3, maxReplyData);
    block[largestBlock - 1] = xorBytes(0, block, largestBlock - 1);
    frame[0] = static_cast<char>(STX);
    hexEncode(frame + 1, block, largestBlock);
    frame[1 + 2 * largestBlock] = static_cast<char>(ETX);
    frame[2 + 2 * largestBlock] = '\0';
    return static_cast<int>(2 + 2 * largestBlock);
}

// decodeReply works in place, so every iteration starts from a fresh copy of
// the gathered frame; BM_copyReplyFrame is that copy alone. pass works on the
// copy; its result is kept from the compiler.
template <typename Pass> void timeOnFreshCopy(benchmark::State &state, Pass pass) {
    char gathered[receiveBufferSize];
    const int count = makeLargestReply(gathered);
    char buffer[receiveBufferSize];
    for (auto _ : state) {
        std::memcpy(buffer, gathered, static_cast<size_t>(count) + 1);
        benchmark::ClobberMemory();
        pass(buffer, count);
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_decodeReply(benchmark::State &state) {
    timeOnFreshCopy(state, [&state](char *buffer, int count) {
        if (decodeReply(buffer, count) != 0)
            state.SkipWithError("the largest reply was refused");
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * largestBlock));
}
BENCHMARK(BM_decodeReply);

void BM_copyReplyFrame(benchmark::State &state) {
    timeOnFreshCopy(state, [](char *, int) {});
}
BENCHMARK(BM_copyReplyFrame);

} // namespace

BENCHMARK_MAIN();
