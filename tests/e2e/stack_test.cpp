// SPDX-License-Identifier: Apache-2.0
// A call fits in a small thread stack: hosts run many reader threads with
// small stacks, and a call that overran one would crash the host. Each call
// runs on a thread whose stack the test painted; what is no longer paint
// afterwards is what the thread used, less what an idle thread uses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>

#include "reader_line.h"
#include "support.h"
#include "vurovod.h"

namespace e2e {
namespace {

// What one call may use of a host thread's stack.
const size_t callStackLimit = 8192;
const size_t stackSize = 256 * 1024;
const unsigned char paint = 0xA5;

struct Painted {
    std::function<void()> body;
};

void *runBody(void *argument) {
    static_cast<Painted *>(argument)->body();
    return nullptr;
}

// Bytes of a painted stack that running body on it touched.
size_t stackUsedBy(const std::function<void()> &body) {
    static unsigned char stack[stackSize] __attribute__((aligned(4096)));
    std::memset(stack, paint, sizeof stack);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, sizeof stack);
    Painted painted{body};
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runBody, &painted) != 0) {
        ADD_FAILURE() << "no thread on the painted stack";
        return 0;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The stack grows down: the first byte that is not paint is the deepest.
    size_t untouched = 0;
    while (untouched < sizeof stack && stack[untouched] == paint)
        ++untouched;
    return sizeof stack - untouched;
}

struct StackCase {
    const char *name;
    const char *fault; // nullptr: a clean reader
    std::function<void(const char *port)> call;
};

void powerUp(const char *port) {
    unsigned char atr[VUROVOD_ATR_BUFFER_SIZE];
    uint32_t atrLen = 0;
    vuroVodPowerUp(0, atr, &atrLen, port);
}

// VERIFY: its data are starred in the trace, the deepest way through it.
void verifyPin(const char *port) {
    const unsigned char pin[3] = {0x12, 0x34, 0x56};
    unsigned char resp[VUROVOD_RESPONSE_BUFFER_SIZE];
    unsigned char respLen = 0;
    unsigned char status[VUROVOD_STATUS_BLOCK_SIZE];
    vuroVodCommunication(0, 0x00, 0x20, 0x00, 0x01, 3, pin, 0, resp, &respLen, status, port);
}

void errorText(const char *) {
    char text[VUROVOD_ERROR_TEXT_SIZE];
    zelkGetErrorInfo(-11, text);
}

class CallStack : public testing::TestWithParam<StackCase> {};

TEST_P(CallStack, FitsInEightKilobytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own frames take the stack";
#endif
    if (testsupport::underValgrind())
        GTEST_SKIP() << "valgrind runs the thread on a stack of its own, not the painted one";
    const StackCase &c = GetParam();
    ReaderLine line(c.fault != nullptr ? withFault(c.fault) : sim::defaultOptions());
    powerUp(line.port()); // the card powered, the trace file made
    const size_t idle = stackUsedBy([] {});
    const std::string port = line.port();
    const size_t used = stackUsedBy([&] { c.call(port.c_str()); });
    ASSERT_GT(used, idle);
    EXPECT_LE(used - idle, callStackLimit) << "the call used " << used - idle << " bytes";
    RecordProperty("stack_bytes", static_cast<int>(used - idle));
}

INSTANTIATE_TEST_SUITE_P(Calls, CallStack,
                         testing::Values(StackCase{"PowerUp", nullptr, powerUp},
                                         StackCase{"PinCommand", nullptr, verifyPin},
                                         StackCase{"FailedReply", "bad-check", powerUp},
                                         StackCase{"ErrorText", nullptr, errorText}),
                         testsupport::RowName());

} // namespace
} // namespace e2e
