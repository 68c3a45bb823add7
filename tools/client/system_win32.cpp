// SPDX-License-Identifier: Apache-2.0
// Ports, the trace and the waiting notice on Windows.
#include "system.h"

#include "command_line.h"
#include "library_facts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace {

// "COM12" (any case) gives 12; anything else 0.
unsigned comNumber(const std::string &port) {
    // The length test comes first, so the three letters can be indexed without running past a
    // short name; "COM" with no digits gives 0 too.
    if (port.size() < 4 || (port[0] != 'C' && port[0] != 'c') ||
        (port[1] != 'O' && port[1] != 'o') || (port[2] != 'M' && port[2] != 'm'))
        return 0;
    unsigned number = 0;
    for (size_t i = 3; i < port.size(); ++i) {
        // The bound is tested before the multiplication, so the largest possible result is 100000
        // * 10 + 9 and an endless run of digits cannot overflow. "COM0" also gives 0 and so counts
        // as no port.
        if (port[i] < '0' || port[i] > '9' || number > 100000)
            return 0;
        number = number * 10 + static_cast<unsigned>(port[i] - '0');
    }
    return number;
}

// Gives the system's own wording for an error, with its line end cut off so that it fits inside a
// sentence. The buffer starts empty, so when the system has no text the number is shown instead,
// as in "error 1234".
std::string systemMessage(DWORD error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

// These four are shared with the notice thread. startWaitingNotice fills in the text and the delay
// before the thread exists, and stopWaitingNotice clears the handles only after the thread has
// ended, so no lock is needed.
HANDLE waitEvent = nullptr;
HANDLE waitThread = nullptr;
std::string noticeText;
DWORD noticeDelay = 0;

// Sleeps until the event is set or the delay runs out. Only the timeout prints; an event set
// earlier ends the thread silently.
DWORD WINAPI waitForAnswer(LPVOID) {
    if (WaitForSingleObject(waitEvent, noticeDelay) == WAIT_TIMEOUT) {
        std::fputs(noticeText.c_str(), stderr);
        std::fflush(stderr);
    }
    return 0;
}

// Windows calls this on a thread of its own. FALSE passes other events, such as closing the
// console, to the next handler. 130 is the shell convention for an interrupt, 128 + 2.
BOOL WINAPI interrupted(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::fputs("\nvurovod: stopped by Ctrl-C\n", stderr);
    std::fflush(stderr);
    ExitProcess(130);
}

} // namespace

// Windows opens COM10 and above only through the device prefix: "COM3" stays as it is, "COM12"
// becomes "\\.\COM12". A name that is no COM port counts as 0 and passes unchanged.
std::string libraryPortName(const std::string &port) {
    return comNumber(port) >= 10 ? "\\\\.\\" + port : port;
}

// Returns an empty string when the port can be opened and is serial, else a sentence for the user.
// The port is opened only for this test and closed again before returning, since an open handle
// would keep the next opener out.
std::string portProblem(const std::string &port) {
    const std::string name = libraryPortName(port);
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read at once, because a later system call may overwrite the error.
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "no such port: " + port + " (vurovod ports lists the COM ports Windows knows)";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return port + " is held by another program; close it and try again";
        return "cannot open " + port + ": " + systemMessage(error);
    }
    DCB settings = {};
    settings.DCBlength = sizeof settings;
    // GetCommState fails on a handle that is not a communications device, which tells a serial
    // port from a file that merely opens. It needs DCBlength set beforehand.
    const bool serial = GetCommState(handle, &settings) != 0;
    CloseHandle(handle);
    return serial ? std::string() : port + " is not a serial port";
}

// The environment variable name, or "" when it is not set.
std::string environmentValue(const char *name) {
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // On success the length leaves out the closing NUL; when the buffer is too small it is the
    // size needed, which is not below sizeof value. Such a value therefore counts as not set.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Under Wine a prefix maps COM ports with links in its dosdevices folder
// (com3 -> /dev/ttyUSB0), which Wine does not list among the DOS devices.
// They are read from the folder itself, through Wine's Z: drive.
void addWinePorts(std::vector<std::string> &ports) {
    // ntdll is loaded in every process, so its handle is only looked up and needs no release. The
    // export exists under Wine alone, so on real Windows the function ends here.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr)
        return;
    std::string prefix = environmentValue("WINEPREFIX");
    if (prefix.empty() && !environmentValue("HOME").empty())
        prefix = environmentValue("HOME") + "/.wine";
    // The prefix is put straight after "Z:", so it has to be absolute: /home/u/.wine is searched
    // as Z:/home/u/.wine/dosdevices/com*.
    if (prefix.empty() || prefix[0] != '/')
        return;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(("Z:" + prefix + "/dosdevices/com*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName;
        // The pattern also matches names such as "comx", which comNumber turns away. "com3" is
        // added as "COM3".
        if (comNumber(name) != 0)
            ports.push_back("COM" + name.substr(3));
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Windows opens a COM port for one program at a time.
std::vector<std::string> otherOpeners(const std::string &) {
    return std::vector<std::string>();
}

// The COM ports the system knows: those the serial drivers entered under
// HARDWARE\DEVICEMAP\SERIALCOMM, the COM names among the DOS devices, and
// under Wine the ports its prefix maps.
std::vector<std::string> listPorts(const std::string &) {
    std::vector<std::string> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[256];
            // RegEnumValueA overwrites both sizes with the lengths it found, so they are set anew
            // for each value.
            DWORD nameSize = sizeof name;
            char value[256] = "";
            // One byte is held back from a zeroed buffer, so the text stays terminated even when
            // the stored value has no NUL.
            DWORD valueSize = sizeof value - 1;
            DWORD type = 0;
            if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                              reinterpret_cast<BYTE *>(value), &valueSize) != ERROR_SUCCESS)
                break;
            if (type == REG_SZ && comNumber(value) != 0)
                ports.push_back(value);
        }
        RegCloseKey(key);
    }
    std::vector<char> names(65536);
    // With no device named, this fills the buffer with all the names, each ending in NUL and the
    // list in one more. On failure the length is 0 and the loop adds nothing.
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    for (DWORD at = 0; at < length && names[at] != '\0';) {
        const std::string name = &names[at];
        at += static_cast<DWORD>(name.size()) + 1;
        if (comNumber(name) != 0)
            ports.push_back(name);
    }
    addWinePorts(ports);
    // Ordering by number puts COM3 before COM12, which text order would not. It also brings
    // together a port found by several sources, as std::unique drops only neighbours.
    std::sort(ports.begin(), ports.end(), [](const std::string &a, const std::string &b) {
        return comNumber(a) < comNumber(b);
    });
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const std::string &a, const std::string &b) {
                                return comNumber(a) == comNumber(b);
                            }),
                ports.end());
    return ports;
}

// A COM port has no exclusivity that outlives the program that held it.
int unlockPort(const std::string &port, std::string &said) {
    said = port + ": a port on Windows is never left held by a program that ended";
    return exitSuccess;
}

std::string traceFilePath() {
    return win32TracePath;
}

bool stdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool stdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

void catchInterrupt() {
    SetConsoleCtrlHandler(interrupted, TRUE);
}

void startWaitingNotice(const std::string &shownPort, int delayMs) {
    // Without a terminal or a positive delay no event is created, and stopWaitingNotice then has
    // nothing to do.
    if (_isatty(_fileno(stderr)) == 0 || delayMs <= 0)
        return;
    noticeText = "vurovod: no answer yet from the reader on " + shownPort +
                 "; still waiting (up to " + std::to_string(byteWaitSeconds) +
                 " s for each byte), Ctrl-C stops\n";
    noticeDelay = static_cast<DWORD>(delayMs);
    // A manual-reset event stays set, so the thread sees the signal even if it starts waiting
    // after stopWaitingNotice has set it.
    waitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (waitEvent != nullptr)
        waitThread = CreateThread(nullptr, 0, waitForAnswer, nullptr, 0, nullptr);
}

void stopWaitingNotice() {
    if (waitEvent == nullptr)
        return;
    // The order matters: signal, wait for the thread, then close. The thread uses the event until
    // it ends, and once it has ended no notice can appear among later output.
    SetEvent(waitEvent);
    if (waitThread != nullptr) {
        WaitForSingleObject(waitThread, INFINITE);
        CloseHandle(waitThread);
    }
    CloseHandle(waitEvent);
    // Cleared so that a second call returns at once.
    waitEvent = nullptr;
    waitThread = nullptr;
}
