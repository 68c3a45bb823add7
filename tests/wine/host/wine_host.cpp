// SPDX-License-Identifier: Apache-2.0
// Windows test host: loads vurovod.dll the way card-service hosts do
// (LoadLibraryA and GetProcAddress on the four plain names) and runs one case
// against each reader the harness has put on a COM port.
//
//   vurovod-wine-host.exe DLL CASE=PORT...
//
// The case version=VERSION,PATH reads the version resource of PATH instead;
// stdcall (32-bit only) measures how the exports leave the stack.
//
// Cases run in the order given. Exit status 0 when every check held.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "vurovod.h"

#if !defined(_WIN64)
// 32-bit: calls fn with count 32-bit arguments pushed right to left, stores
// its result and returns how many bytes fn took off the stack. A stdcall
// function takes its own arguments off (4 each); a cdecl one leaves them to
// the caller. The stack pointer is kept in ebp and edi, so whatever fn does to
// it is seen, and undone, here rather than by the compiler's own code.
extern "C" int calleePops(void (*fn)(), const uint32_t *args, int count, int *result);
asm(R"(
    .text
    .globl _calleePops
_calleePops:
    pushl %ebp
    movl %esp, %ebp
    pushl %edi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %edx
    # The stack 16-byte aligned once the arguments are on it.
    leal (,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    addl %eax, %esp
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%edx,%ecx,4)
    decl %ecx
    jmp 1b
2:  movl %esp, %edi
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %edi, %eax
    leal -4(%ebp), %esp
    popl %edi
    popl %ebp
    ret
)");
#endif

namespace {

typedef int(VUROVOD_CALL *PowerUpFn)(int, unsigned char *, uint32_t *, const char *);
typedef int(VUROVOD_CALL *PowerDownFn)(int, const char *);
typedef int(VUROVOD_CALL *CommunicationFn)(int, int, int, int, int, int, const unsigned char *, int,
                                           unsigned char *, unsigned char *, unsigned char *,
                                           const char *);
typedef int(VUROVOD_CALL *ErrorInfoFn)(int, char *);

PowerUpFn powerUp;
PowerDownFn powerDown;
CommunicationFn communication;
ErrorInfoFn errorInfo;

const char *currentCase = "";
int failedChecks = 0;

void fail(const char *what) {
    std::printf("  %s: %s\n", currentCase, what);
    ++failedChecks;
}

void expectCode(const char *what, int got, int want) {
    if (got == want)
        return;
    char line[128];
    std::snprintf(line, sizeof line, "%s returned %d, expected %d", what, got, want);
    fail(line);
}

void printHex(const char *label, const void *bytes, size_t n) {
    std::printf("    %s:", label);
    for (size_t i = 0; i < n; ++i)
        std::printf(" %02X", static_cast<const unsigned char *>(bytes)[i]);
    std::printf("\n");
}

void expectBytes(const char *what, const void *got, size_t gotLength, const char *want,
                 size_t wantLength) {
    if (gotLength == wantLength && std::memcmp(got, want, wantLength) == 0)
        return;
    fail(what);
    printHex("got     ", got, gotLength);
    printHex("expected", want, wantLength);
}

// The text of a result code, NUL included, compared as GB2312 bytes.
void expectText(int code, const char *want, size_t wantLength) {
    char text[64];
    std::memset(text, 0x55, sizeof text);
    expectCode("zelkGetErrorInfo", errorInfo(code, text), code);
    const void *end = std::memchr(text, '\0', sizeof text);
    const size_t length = end == nullptr ? sizeof text : static_cast<const char *>(end) - text + 1;
    expectBytes("error text", text, length, want, wantLength);
}

const unsigned char selectMasterFile[] = {0x3F, 0x00};

// The power-up example: slot 0, answered with status 90 00 and data 3B 02 14.
void powerUpExample(const char *port) {
    unsigned char atr[254];
    uint32_t atrLength = 0;
    expectCode("vuroVodPowerUp", powerUp(0, atr, &atrLength, port), 0);
    expectBytes("answer and its NUL", atr, atrLength + 1, "\x3B\x02\x14", 4);
}

// The card-command example: SELECT of the master file in slot 1, answered
// with status 90 00 and data 6F 10.
void selectExample(const char *port) {
    unsigned char resp[253];
    unsigned char respLength = 0;
    unsigned char status[20];
    std::memset(status, 0x55, sizeof status);
    expectCode("vuroVodCommunication",
               communication(1, 0x00, 0xA4, 0x04, 0x00, 2, selectMasterFile, 0x00, resp,
                             &respLength, status, port),
               0);
    expectBytes("response", resp, respLength, "\x6F\x10", 2);
    expectBytes("status block", status, sizeof status,
                "\x90\x00\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
}

// A session with the emulated card: power up, select the master file, select
// a file the card does not have, power down.
void emulatedCard(const char *port) {
    unsigned char atr[254];
    uint32_t atrLength = 0;
    expectCode("vuroVodPowerUp", powerUp(0, atr, &atrLength, port), 0);
    expectBytes("answer and its NUL", atr, atrLength + 1, "\x3B\x02\x14\x50", 5);

    unsigned char resp[253];
    unsigned char respLength = 0;
    unsigned char status[20];
    expectCode("SELECT 3F00",
               communication(0, 0x00, 0xA4, 0x00, 0x00, 2, selectMasterFile, 0x00, resp,
                             &respLength, status, port),
               0);
    expectBytes("status word of SELECT 3F00", status, 2, "\x90\x00", 2);

    const unsigned char missingFile[] = {0x7F, 0x42};
    expectCode("SELECT 7F42",
               communication(0, 0x00, 0xA4, 0x00, 0x00, 2, missingFile, 0x00, resp, &respLength,
                             status, port),
               231);
    expectBytes("status word of SELECT 7F42", status, 2, "\x6A\x82", 2);
    // [6A82]未找到文件
    expectText(231, "[6A82]\xCE\xB4\xD5\xD2\xB5\xBD\xCE\xC4\xBC\xFE", 17);

    expectCode("vuroVodPowerDown", powerDown(0, port), 0);
}

// A failed reply delivers nothing: the caller's buffers keep what they held.
void failedPowerUp(const char *port, int want) {
    unsigned char atr[254];
    std::memset(atr, 0x55, sizeof atr);
    uint32_t atrLength = 0x5555;
    expectCode("vuroVodPowerUp", powerUp(0, atr, &atrLength, port), want);
    if (atrLength != 0x5555 || atr[0] != 0x55)
        fail("a failed power-up wrote to the caller's buffers");
}

void abortedReply(const char *port) {
    failedPowerUp(port, ERR_ABORTED);
}

void badCheckByte(const char *port) {
    failedPowerUp(port, ERR_CHECKSUM);
    // [-11]IC卡通讯包校验和不正确
    expectText(ERR_CHECKSUM,
               "[-11]IC\xBF\xA8\xCD\xA8\xD1\xB6\xB0\xFC\xD0\xA3\xD1\xE9\xBA\xCD\xB2\xBB\xD5\xFD"
               "\xC8\xB7",
               28);
}

void wrongLength(const char *port) {
    failedPowerUp(port, ERR_FORMAT);
}

// CreateFileA fails and every read attempt fails at once.
void missingPort(const char *port) {
    failedPowerUp(port, ERR_RECEIVE_TIMEOUT);
}

// A path that opens but is no serial port (a plain file): the library must
// give up at once without writing to it.
void notAPort(const char *path) {
    failedPowerUp(path, ERR_RECEIVE_TIMEOUT);
}

// Two readers driven at once from two threads, each on its own port; reader i
// answers power-up with 3B 02 14 A1+i, so data that reached the wrong thread
// cannot pass unseen. PORTS is "COMa,COMb".
struct ReaderThread {
    char port[32];
    unsigned char lastAtrByte;
    int wrong;
};

const int threadExchanges = 100;

DWORD WINAPI driveReader(LPVOID argument) {
    ReaderThread *reader = static_cast<ReaderThread *>(argument);
    const unsigned char missingFile[] = {0x7F, 0x42};
    for (int i = 0; i < threadExchanges; ++i) {
        unsigned char atr[254];
        uint32_t atrLength = 0;
        if (powerUp(0, atr, &atrLength, reader->port) != 0 || atrLength != 4 ||
            atr[3] != reader->lastAtrByte)
            ++reader->wrong;
        unsigned char resp[253];
        unsigned char respLength = 0;
        unsigned char status[20];
        if (communication(0, 0x00, 0xA4, 0x00, 0x00, 2, missingFile, 0x00, resp, &respLength,
                          status, reader->port) != 231 ||
            status[0] != 0x6A || status[1] != 0x82)
            ++reader->wrong;
    }
    return 0;
}

void twoThreads(const char *ports) {
    ReaderThread readers[2] = {};
    const char *comma = std::strchr(ports, ',');
    if (comma == nullptr || static_cast<size_t>(comma - ports) >= sizeof readers[0].port) {
        fail("expected two ports, PORT,PORT");
        return;
    }
    std::memcpy(readers[0].port, ports, comma - ports);
    std::snprintf(readers[1].port, sizeof readers[1].port, "%s", comma + 1);
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        readers[i].lastAtrByte = static_cast<unsigned char>(0xA1 + i);
        threads[i] = CreateThread(nullptr, 0, driveReader, &readers[i], 0, nullptr);
    }
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (int i = 0; i < 2; ++i) {
        CloseHandle(threads[i]);
        if (readers[i].wrong != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "%d of %d exchanges on %s went wrong",
                          readers[i].wrong, 2 * threadExchanges, readers[i].port);
            fail(line);
        }
    }
}

#if !defined(_WIN64)
template <typename Fn> void (*untyped(Fn fn))() {
    return reinterpret_cast<void (*)()>(fn);
}

uint32_t argument(const void *pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void expectPopped(const char *what, int popped, int want) {
    if (popped == want)
        return;
    char line[160];
    std::snprintf(line, sizeof line,
                  "%s took %d bytes of arguments off the stack, expected %d (stdcall)", what,
                  popped, want);
    fail(line);
}

// 32-bit: every export is stdcall, so it takes its arguments off the stack
// itself. A host calling with the other convention would find its stack 4
// bytes per argument off after each call and read the wrong arguments and
// locals from then on. Each call's result shows that all its arguments
// arrived where the export looked for them.
void stdcallExports(const char *port) {
    int result = 0;
    unsigned char atr[254];
    uint32_t atrLength = 0;
    const uint32_t powerUpArguments[] = {0, argument(atr), argument(&atrLength), argument(port)};
    expectPopped("vuroVodPowerUp", calleePops(untyped(powerUp), powerUpArguments, 4, &result), 16);
    expectCode("vuroVodPowerUp", result, 0);
    expectBytes("answer and its NUL", atr, atrLength + 1, "\x3B\x02\x14\x50", 5);

    unsigned char resp[253];
    unsigned char respLength = 0x55;
    unsigned char status[20];
    const uint32_t communicationArguments[] = {0,
                                               0x00,
                                               0xA4,
                                               0x00,
                                               0x00,
                                               2,
                                               argument(selectMasterFile),
                                               0x00,
                                               argument(resp),
                                               argument(&respLength),
                                               argument(status),
                                               argument(port)};
    expectPopped("vuroVodCommunication",
                 calleePops(untyped(communication), communicationArguments, 12, &result), 48);
    expectCode("SELECT 3F00", result, 0);
    expectBytes("status word of SELECT 3F00", status, 2, "\x90\x00", 2);

    const uint32_t powerDownArguments[] = {0, argument(port)};
    expectPopped("vuroVodPowerDown", calleePops(untyped(powerDown), powerDownArguments, 2, &result),
                 8);
    expectCode("vuroVodPowerDown", result, 0);

    char text[64] = {};
    const uint32_t errorInfoArguments[] = {static_cast<uint32_t>(ERR_FORMAT), argument(text)};
    expectPopped("zelkGetErrorInfo", calleePops(untyped(errorInfo), errorInfoArguments, 2, &result),
                 8);
    expectCode("zelkGetErrorInfo", result, ERR_FORMAT);
    if (std::strncmp(text, "[-12]", 5) != 0)
        fail("zelkGetErrorInfo(-12) gave a text that does not begin with [-12]");
}
#endif

// The version resource that Explorer shows: VERSION,PATH names the version
// that PATH's file and product versions must be (missing parts are 0).
bool versionNumbers(const char *text, DWORD &high, DWORD &low) {
    unsigned parts[4] = {};
    if (std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) < 1)
        return false;
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
    return true;
}

void expectVersionString(const void *info, const char *name, const char *want) {
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
    char *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info, query, reinterpret_cast<void **>(&value), &length) || length == 0) {
        std::printf("    %s: missing\n", name);
        fail("a version string is missing");
        return;
    }
    std::printf("    %s: %s\n", name, value);
    if (std::strcmp(value, want) != 0)
        fail("a version string differs");
}

void versionResource(const char *argument) {
    const char *comma = std::strchr(argument, ',');
    char version[32] = {};
    DWORD high = 0;
    DWORD low = 0;
    if (comma == nullptr || static_cast<size_t>(comma - argument) >= sizeof version) {
        fail("expected VERSION,PATH");
        return;
    }
    std::memcpy(version, argument, comma - argument);
    const char *path = comma + 1;
    if (!versionNumbers(version, high, low)) {
        fail("the version is not numbers and dots");
        return;
    }
    static unsigned char info[4096];
    DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info)) {
        fail("no version resource");
        return;
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info, "\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed) {
        fail("no fixed file information");
        return;
    }
    std::printf("    file %lu.%lu.%lu.%lu, product %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16,
                fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                fixed->dwProductVersionLS & 0xFFFF);
    if (fixed->dwFileVersionMS != high || fixed->dwFileVersionLS != low ||
        fixed->dwProductVersionMS != high || fixed->dwProductVersionLS != low)
        fail("the file or product version differs");
    const char *name = std::strrchr(path, '\\');
    expectVersionString(info, "FileVersion", version);
    expectVersionString(info, "ProductVersion", version);
    expectVersionString(info, "ProductName", "vurovod");
    expectVersionString(info, "OriginalFilename", name == nullptr ? path : name + 1);
}

struct Case {
    const char *name;
    void (*run)(const char *port);
};

const Case cases[] = {
    {"power-up", powerUpExample}, {"select", selectExample},   {"emulator", emulatedCard},
    {"eot", abortedReply},        {"bad-check", badCheckByte}, {"wrong-len", wrongLength},
    {"no-port", missingPort},     {"not-a-port", notAPort},    {"two-threads", twoThreads},
    {"version", versionResource},
#if !defined(_WIN64)
    {"stdcall", stdcallExports},
#endif
};

const Case *findCase(const char *name, size_t length) {
    for (const Case &c : cases) {
        if (std::strlen(c.name) == length && std::strncmp(c.name, name, length) == 0)
            return &c;
    }
    return nullptr;
}

// GetProcAddress gives a generic function pointer; void (*)() converts to any other.
template <typename Fn> bool resolve(HMODULE dll, const char *name, Fn &fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
    if (fn == nullptr)
        std::printf("vurovod.dll does not export %s\n", name);
    return fn != nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::printf("usage: %s DLL CASE=PORT...\n", argv[0]);
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    if (!resolve(dll, "vuroVodPowerUp", powerUp) || !resolve(dll, "vuroVodPowerDown", powerDown) ||
        !resolve(dll, "vuroVodCommunication", communication) ||
        !resolve(dll, "zelkGetErrorInfo", errorInfo))
        return 1;

    int passed = 0;
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        const char *equals = std::strchr(argv[i], '=');
        const Case *c = equals == nullptr ? nullptr : findCase(argv[i], equals - argv[i]);
        if (c == nullptr) {
            std::printf("unknown case %s\n", argv[i]);
            return 2;
        }
        currentCase = c->name;
        const int before = failedChecks;
        c->run(equals + 1);
        const bool ok = failedChecks == before;
        std::printf("%s %s on %s\n", ok ? "ok    " : "FAILED", c->name, equals + 1);
        std::fflush(stdout);
        ok ? ++passed : ++failed;
    }
    FreeLibrary(dll);
    std::printf("wine host: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
