// SPDX-License-Identifier: Apache-2.0
// Why a COM port cannot be used, on Windows.
#include "port_diagnosis.h"

#include "command_line.h"
#include "port_names.h"

#include <windows.h>

namespace {

std::string systemMessage(DWORD error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

} // namespace

std::string portProblem(const std::string &port) {
    const std::string name = libraryPortName(port);
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "no such port: " + port + " (vurovod ports lists the COM ports Windows knows)";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return port + " is held by another program; close it and try again";
        return "cannot open " + port + ": " + systemMessage(error);
    }
    DCB settings = {};
    settings.DCBlength = sizeof settings;
    const bool serial = GetCommState(handle, &settings) != 0;
    CloseHandle(handle);
    return serial ? std::string() : port + " is not a serial port";
}

// Windows opens a COM port for one program at a time.
std::vector<std::string> otherOpeners(const std::string &) {
    return std::vector<std::string>();
}

// A COM port has no exclusivity that outlives the program that held it.
int unlockPort(const std::string &port, std::string &said) {
    said = port + ": a port on Windows is never left held by a program that ended";
    return exitSuccess;
}
