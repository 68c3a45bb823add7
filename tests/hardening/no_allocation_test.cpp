// SPDX-License-Identifier: Apache-2.0
// One whole exchange through the real library, over a pseudo-terminal and
// with the trace on, makes no heap allocation. The allocator is interposed
// here: every malloc, calloc, realloc and free of the process comes through
// these definitions, and those of the thread under watch are counted.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

#include "scripted_reader.h"
#include "support.h"
#include "vurovod.h"

extern "C" {
// The C library's own allocator, under the names that the definitions below do not replace. Each
// replacement has to hand its work to these, because a call to malloc from inside malloc would
// come straight back to itself.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

// Off except inside watch(), so that what the test framework allocates around a measurement is
// left out. The counters change only on the thread held in watched.
volatile bool watching = false;
pthread_t watched;
volatile unsigned long allocations = 0;
volatile unsigned long releases = 0;

// Runs inside the allocator, so nothing here may allocate, or it would re-enter itself. The flag
// is tested first, so watched is compared only after watch() has filled it in.
void noteAllocation() {
    if (watching && pthread_equal(pthread_self(), watched))
        allocations = allocations + 1;
}

void noteRelease() {
    if (watching && pthread_equal(pthread_self(), watched))
        releases = releases + 1;
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

// Unlike the other allocators, this one reports failure through its return value and leaves *out
// as it was.
int posix_memalign(void **out, size_t alignment, size_t size) {
    noteAllocation();
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

// Freeing a null pointer releases nothing and is not counted.
void free(void *p) {
    if (p != nullptr)
        noteRelease();
    __libc_free(p);
}
}

namespace {

struct Counts {
    unsigned long allocations;
    unsigned long releases;
};

// Runs call with the calling thread under watch.
template <typename F> Counts watch(F call) {
    // The counters and the thread are set before the flag goes up, since counting begins with the
    // flag. It goes down before the results are read.
    allocations = 0;
    releases = 0;
    watched = pthread_self();
    watching = true;
    call();
    watching = false;
    return Counts{allocations, releases};
}

// A control for the zeros expected further down: if the definitions above were not the ones being
// called, those zeros would prove nothing. The volatile pointer keeps the compiler from dropping
// the unused malloc and free as a pair.
TEST(AllocationCounter, SeesAnAllocationAndItsRelease) {
    const Counts counts = watch([] {
        void *volatile p = malloc(16);
        free(p);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.releases, 1u);
}

enum class Call { PowerUp, LargestCardCommand };

struct Case {
    const char *name;
    Call call;
    std::string reply;
    int expected;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// The bytes 0 to 252. With the two status bytes they come to 255, the largest value a one-byte
// length can hold.
testsupport::Bytes largestResponse() {
    testsupport::Bytes data;
    for (int i = 0; i < 253; ++i)
        data.push_back(static_cast<unsigned char>(i));
    return data;
}

// The exchange and the text of its result, as a host asks for both.
int exchange(Call call, const char *port, char *text) {
    // All buffers are on the stack, so the exchange adds no allocation of its own to the count.
    unsigned char atr[254];
    uint32_t atrLen = 0;
    unsigned char command[255];
    for (int i = 0; i < 255; ++i)
        command[i] = static_cast<unsigned char>(255 - i);
    unsigned char resp[253];
    unsigned char respLen = 0;
    unsigned char status[20];
    const int result = call == Call::PowerUp
                           ? vuroVodPowerUp(0, atr, &atrLen, port)
                           : vuroVodCommunication(0, 0x80, 0xCA, 0x00, 0x00, 255, command, 0x00,
                                                  resp, &respLen, status, port);
    zelkGetErrorInfo(result, text);
    return result;
}

using NoAllocation = testsupport::ScriptedReaderTest<Case>;

TEST_P(NoAllocation, InAWholeExchange) {
    const Case &c = GetParam();
    ASSERT_TRUE(reader.ok());
    // The reader's thread is started before the watch and joined after it, because starting a
    // thread and building the string that finish() returns may both allocate.
    reader.answer(c.reply);
    char text[29];
    // None of the cases expects 1, so a result that was never assigned fails the comparison.
    int result = 1;
    const Counts counts = watch([&] { result = exchange(c.call, reader.port(), text); });
    reader.finish();
    ASSERT_EQ(result, c.expected);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.releases, 0u);
    // The trace was really written, not skipped.
    EXPECT_NE(home.trace().find("Receive data len"), std::string::npos);
}

// In the first reply 05 counts two status bytes and three data bytes, and 05^90^00^3B^02^14 gives
// the check byte B8. The last case sends B9 instead, one bit off, to get the checksum error. STX
// is a literal of its own because the hex digits after it would otherwise be read as part of the
// \x escape.
INSTANTIATE_TEST_SUITE_P(
    TraceOn, NoAllocation,
    testing::Values(Case{"power_up", Call::PowerUp,
                         "\x02"
                         "0590003B0214B8\x03",
                         0},
                    Case{"card_command_253_bytes", Call::LargestCardCommand,
                         testsupport::replyFrame(0x90, 0x00, largestResponse()), 0},
                    Case{"listed_status_and_its_text", Call::PowerUp,
                         testsupport::replyFrame(0x6A, 0x82), 231},
                    Case{"bad_check", Call::PowerUp,
                         "\x02"
                         "0590003B0214B9\x03",
                         ERR_CHECKSUM}),
    testsupport::RowName());

} // namespace
