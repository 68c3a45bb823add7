// One whole exchange through the real library, over a pseudo-terminal and
// with the trace on, makes no heap allocation. The allocator is interposed
// here: every malloc, calloc, realloc and free of the process comes through
// these definitions, and those of the thread under watch are counted.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

#include "pty_reader.h"
#include "vurovod.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

volatile bool watching = false;
pthread_t watched;
volatile unsigned long allocations = 0;
volatile unsigned long releases = 0;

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

int posix_memalign(void **out, size_t alignment, size_t size) {
    noteAllocation();
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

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
    allocations = 0;
    releases = 0;
    watched = pthread_self();
    watching = true;
    call();
    watching = false;
    return Counts{allocations, releases};
}

class NoAllocation : public testing::Test {
  protected:
    TempHome home;
    PtyReader reader;
};

TEST_F(NoAllocation, TheCounterSeesAnAllocation) {
    const Counts counts = watch([] {
        void *volatile p = malloc(16);
        free(p);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.releases, 1u);
}

TEST_F(NoAllocation, InAPowerUp) {
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(reader.ok());
    reader.answer("\x02"
                  "0590003B0214B8\x03");
    unsigned char atr[254];
    uint32_t atrLen = 0;
    int result = 1;
    const Counts counts = watch([&] { result = vuroVodPowerUp(0, atr, &atrLen, reader.port()); });
    reader.finish();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(atrLen, 3u);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.releases, 0u);
    EXPECT_NE(home.trace().find("rec over"), std::string::npos) << "the trace was not written";
}

TEST_F(NoAllocation, InTheLargestCardCommand) {
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(reader.ok());
    std::string data;
    for (int i = 0; i < 253; ++i)
        data += static_cast<char>(i);
    reader.answer(replyFrame(0x90, 0x00, data));
    unsigned char command[255];
    for (int i = 0; i < 255; ++i)
        command[i] = static_cast<unsigned char>(255 - i);
    unsigned char resp[253];
    unsigned char respLen = 0;
    unsigned char status[20];
    int result = 1;
    const Counts counts = watch([&] {
        result = vuroVodCommunication(0, 0x80, 0xCA, 0x00, 0x00, 255, command, 0x00, resp, &respLen,
                                      status, reader.port());
    });
    reader.finish();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(respLen, 253);
    EXPECT_EQ(std::memcmp(resp, data.data(), 253), 0);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.releases, 0u);
    EXPECT_NE(home.trace().find("rec over"), std::string::npos) << "the trace was not written";
}

// A status word other than 90 00 also formats the status message; a bad
// reply ends early. Neither may allocate.
TEST_F(NoAllocation, InAListedStatusAndItsText) {
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(reader.ok());
    reader.answer(replyFrame(0x6A, 0x82));
    unsigned char atr[254];
    uint32_t atrLen = 0;
    char text[29];
    int result = 0;
    const Counts counts = watch([&] {
        result = vuroVodPowerUp(0, atr, &atrLen, reader.port());
        zelkGetErrorInfo(result, text);
    });
    reader.finish();
    ASSERT_EQ(result, 231);
    EXPECT_EQ(std::strncmp(text, "[6A82]", 6), 0);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.releases, 0u);
}

TEST_F(NoAllocation, InAFailedReply) {
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(reader.ok());
    reader.answer("\x02"
                  "0590003B0214B9\x03");
    unsigned char atr[254];
    uint32_t atrLen = 0;
    int result = 0;
    const Counts counts = watch([&] { result = vuroVodPowerUp(0, atr, &atrLen, reader.port()); });
    reader.finish();
    ASSERT_EQ(result, ERR_CHECKSUM);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.releases, 0u);
}

} // namespace
