// SPDX-License-Identifier: Apache-2.0
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

namespace pcsc {

namespace {

// pcscd's own: void log_msg(const int priority, const char *fmt, ...).
using LogMessage = void (*)(int, const char *, ...);

// pcsc-lite's priorities. pcscd's default level shows PCSC_LOG_ERROR and
// above; the driver's own level already says what is wanted, so the lines
// it lets through are given a priority pcscd shows without --info or --debug.
const int priorityError = 2;
const int priorityCritical = 3;

pthread_once_t resolved = PTHREAD_ONCE_INIT;
// Stays null when resolve finds no log_msg in the process; say then writes to stderr.
LogMessage pcscdLog = nullptr;
int environmentLevel = -1;
std::atomic<int> level{defaultLogLevel};

// A level from text, or -1 when it is none.
int readLevel(const char *text) {
    if (text == nullptr || *text == '\0')
        return -1;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // strtol must stop at the closing NUL, so "3x" is refused as a whole instead of being read as
    // 3. "9" gives 9 (critical plus periodic) and "16" gives -1; a number too big for long comes
    // back as LONG_MAX and fails the range test too.
    if (*end != '\0' || value < 0 || value > maxLogLevel)
        return -1;
    return static_cast<int>(value);
}

void resolve() {
    pcscdLog = reinterpret_cast<LogMessage>(dlsym(RTLD_DEFAULT, "log_msg"));
    environmentLevel = readLevel(std::getenv(logLevelVariable));
    if (environmentLevel >= 0)
        level = environmentLevel;
}

int priorityOf(int kind) {
    return kind == logCritical ? priorityCritical : priorityError;
}

} // namespace

void setLogLevel(int wanted) {
    // Resolving first makes environmentLevel known before the test below; a valid level from the
    // environment then wins over wanted.
    pthread_once(&resolved, resolve);
    if (environmentLevel < 0)
        level = wanted;
}

void say(int kind, const char *format, ...) {
    pthread_once(&resolved, resolve);
    if ((level & kind) == 0)
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // A longer message is cut to 511 characters and its NUL.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (pcscdLog != nullptr)
        pcscdLog(priorityOf(kind), "ifdvurovod: %s", text);
    else
        std::fprintf(stderr, "ifdvurovod: %s\n", text);
}

} // namespace pcsc
