// SPDX-License-Identifier: Apache-2.0
#include "fake_exports.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "vurovod.h"

namespace fake {

namespace {

// Stands in for the library: each exported call goes through take, which records it, blocks while
// held is set and picks the front of the script, and the export then copies that answer into the
// caller's buffers. Tests steer it with script, hold and release, and read the record back as
// copies. One mutex guards all the state here, because calls may come from several threads at
// once.
std::mutex lock;
std::condition_variable released;
std::condition_variable left;
std::vector<Call> made;
std::deque<Answer> scripted;
bool held = false;
// Calls that have been recorded but have not yet returned; most is the highest value this reached
// since the last reset.
int inside = 0;
int most = 0;
std::vector<Logged> lines;

// Results that come with output. For any other result the exports leave the caller's buffers
// without an answer, however the script filled it.
bool delivered(int result) {
    return result == 0 || (result >= 1 && result <= 255) || result == ERR_UNLISTED_STATUS;
}

// Records the call, waits while held, and takes the next answer.
Answer take(const Call &call) {
    std::unique_lock<std::mutex> hold(lock);
    // Recorded before the wait, so a test sees a held call in calls() while it is still blocked.
    made.push_back(call);
    ++inside;
    if (inside > most)
        most = inside;
    // The answer is picked after this wait, so a held call consumes what is scripted when it
    // wakes, not when it arrived.
    released.wait(hold, [] { return !held; });
    Answer answer{0, Bytes(), 0x90, 0x00};
    if (!scripted.empty()) {
        answer = scripted.front();
        scripted.pop_front();
    }
    // Sleeping with the mutex held would keep a second caller out and mostAtOnce could not show an
    // overlap.
    hold.unlock();
    // Long enough for another thread to come in, were the calls not serialised.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    hold.lock();
    --inside;
    left.notify_all();
    return answer;
}

} // namespace

void reset() {
    const std::lock_guard<std::mutex> hold(lock);
    // held and inside stay as they are: a blocked call still has to be counted out, so a held fake
    // needs release or settle.
    made.clear();
    scripted.clear();
    lines.clear();
    most = 0;
}

void script(const Answer &answer) {
    const std::lock_guard<std::mutex> hold(lock);
    scripted.push_back(answer);
}

std::vector<Call> calls() {
    const std::lock_guard<std::mutex> hold(lock);
    return made;
}

void hold() {
    const std::lock_guard<std::mutex> hold(lock);
    held = true;
}

void release() {
    {
        const std::lock_guard<std::mutex> hold(lock);
        held = false;
    }
    released.notify_all();
}

void settle() {
    release();
    std::unique_lock<std::mutex> hold(lock);
    // Bounded, so a call that never leaves delays the test run by a minute at most instead of
    // hanging it.
    left.wait_for(hold, std::chrono::seconds(60), [] { return inside == 0; });
}

int mostAtOnce() {
    const std::lock_guard<std::mutex> hold(lock);
    return most;
}

std::vector<Logged> logged() {
    const std::lock_guard<std::mutex> hold(lock);
    return lines;
}

bool loggedWith(const std::string &text) {
    for (const Logged &line : logged()) {
        if (line.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void keep(int priority, const char *text) {
    const std::lock_guard<std::mutex> hold(lock);
    lines.push_back(Logged{priority, text});
}

} // namespace fake

using fake::Answer;
using fake::Call;
using fake::Kind;

extern "C" {

int VUROVOD_CALL vuroVodPowerUp(int slot, unsigned char *atr, uint32_t *atrLen, const char *port) {
    const Answer answer = fake::take(Call{Kind::PowerUp, slot, 0, 0, 0, 0, 0, 0, {}, port});
    if (fake::delivered(answer.result)) {
        std::copy(answer.data.begin(), answer.data.end(), atr);
        // The terminator goes after the data, so the buffer needs one byte more than the answer:
        // 34 bytes of data write 35.
        atr[answer.data.size()] = 0;
        *atrLen = static_cast<uint32_t>(answer.data.size());
    }
    return answer.result;
}

int VUROVOD_CALL vuroVodPowerDown(int slot, const char *port) {
    return fake::take(Call{Kind::PowerDown, slot, 0, 0, 0, 0, 0, 0, {}, port}).result;
}

int VUROVOD_CALL vuroVodCommunication(int slot, int cla, int ins, int p1, int p2, int lc,
                                      const unsigned char *data, int le, unsigned char *resp,
                                      unsigned char *respLen, unsigned char *status,
                                      const char *port) {
    std::memset(status, 0, 20);
    *respLen = 0;
    const Answer answer = fake::take(
        Call{Kind::Command, slot, cla, ins, p1, p2, lc, le, fake::Bytes(data, data + lc), port});
    if (fake::delivered(answer.result)) {
        // The length is returned in one byte, so a scripted answer must stay within 255 data
        // bytes.
        std::copy(answer.data.begin(), answer.data.end(), resp);
        *respLen = static_cast<unsigned char>(answer.data.size());
        status[0] = answer.sw1;
        status[1] = answer.sw2;
    }
    return answer.result;
}

// pcscd's own, found by the driver at run time (the tests export it).
__attribute__((visibility("default"))) void log_msg(const int priority, const char *format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // A line longer than 1023 characters is cut to fit, and is still terminated.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fake::keep(priority, text);
}

int VUROVOD_CALL zelkGetErrorInfo(int code, char *text) {
    text[0] = 0;
    return code;
}
}
