// SPDX-License-Identifier: Apache-2.0
// Bounded calls on Windows. There is no fork, and a thread inside the library
// cannot be stopped: the call runs on a thread of its own, and when the
// deadline passes the client says so and ends, which closes the port.
#include "bounded.h"

#include <cstdio>
#include <windows.h>

#include "command_line.h"
#include "vurovod.h"

namespace {

struct Pending {
    const std::function<int()> *call;
    int result;
};

DWORD WINAPI runCall(LPVOID context) {
    Pending *pending = static_cast<Pending *>(context);
    pending->result = (*pending->call)();
    return 0;
}

} // namespace

Bounded boundedCall(const std::string &port, int timeoutMs, bool interruptible,
                    const std::function<int()> &call, const std::vector<AnswerPart> &parts) {
    (void)interruptible; // Ctrl-C ends the client, as without a bound
    (void)parts;         // the call fills them in this process
    Pending pending = {&call, 0};
    Bounded bounded;
    const HANDLE thread = CreateThread(nullptr, 0, runCall, &pending, 0, nullptr);
    if (thread == nullptr) {
        bounded.result = call();
    } else {
        const DWORD wait = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : INFINITE;
        if (WaitForSingleObject(thread, wait) == WAIT_TIMEOUT) {
            std::fflush(stdout);
            std::fprintf(stderr, "vurovod: %s\n", timedOutText(port, timeoutMs).c_str());
            std::fflush(stderr);
            ExitProcess(exitTimedOut);
        }
        CloseHandle(thread);
        bounded.result = pending.result;
    }
    char text[128] = "";
    zelkGetErrorInfo(bounded.result, text);
    bounded.text = text;
    return bounded;
}

void settleStoppedLines() {}
