// SPDX-License-Identifier: Apache-2.0
// The client's console on Windows: Ctrl-C and the waiting notice.
#include "console.h"

#include "library_facts.h"

#include <cstdio>
#include <string>
#include <io.h>
#include <windows.h>

namespace {

// Null while no notice is pending, which is how stopWaitingNotice knows whether there is anything
// to end.
HANDLE waitEvent = nullptr;
HANDLE waitThread = nullptr;
std::string noticeText;
DWORD noticeDelay = 0;

DWORD WINAPI waitForAnswer(LPVOID) {
    // The wait times out only when noticeDelay passes before stopWaitingNotice sets the event; an
    // answer in time ends the thread without a word.
    if (WaitForSingleObject(waitEvent, noticeDelay) == WAIT_TIMEOUT) {
        std::fputs(noticeText.c_str(), stderr);
        std::fflush(stderr);
    }
    return 0;
}

BOOL WINAPI interrupted(DWORD event) {
    // FALSE hands other events, such as the closing of the console window, to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::fputs("\nvurovod: stopped by Ctrl-C\n", stderr);
    std::fflush(stderr);
    ExitProcess(130);
}

} // namespace

bool stdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool stdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

void catchInterrupt() {
    SetConsoleCtrlHandler(interrupted, TRUE);
}

// A call cannot be stopped here: Ctrl-C ends the client in the shell too.
void dropInterrupt() {}

void startWaitingNotice(const std::string &shownPort, int delayMs) {
    if (_isatty(_fileno(stderr)) == 0 || delayMs <= 0)
        return;
    noticeText = "vurovod: no answer yet from the reader on " + shownPort +
                 "; still waiting (up to " + std::to_string(byteWaitSeconds) +
                 " s for each byte), Ctrl-C stops\n";
    // Text and delay are set before the thread exists, since it reads both without a lock.
    noticeDelay = static_cast<DWORD>(delayMs);
    waitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (waitEvent != nullptr)
        waitThread = CreateThread(nullptr, 0, waitForAnswer, nullptr, 0, nullptr);
}

void stopWaitingNotice() {
    // Also the way out when startWaitingNotice returned early, as with stderr redirected to a
    // file.
    if (waitEvent == nullptr)
        return;
    SetEvent(waitEvent);
    if (waitThread != nullptr) {
        // The thread must be over before its event is closed and before a later start rewrites
        // noticeText.
        WaitForSingleObject(waitThread, INFINITE);
        CloseHandle(waitThread);
    }
    CloseHandle(waitEvent);
    waitEvent = nullptr;
    waitThread = nullptr;
}
