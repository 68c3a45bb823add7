// SPDX-License-Identifier: Apache-2.0
// GB2312 to UTF-8 through code page 936 and UTF-16.
#include "text.h"

#include <windows.h>

namespace {

const UINT gb2312CodePage = 936;

} // namespace

void prepareOutput() {
    SetConsoleOutputCP(CP_UTF8);
}

std::string utf8FromGb2312(const char *text) {
    // The length -1 makes the call count the closing NUL, so even an empty text gives 1 and 0
    // means failure. This first call just measures.
    const int wideSize = MultiByteToWideChar(gb2312CodePage, 0, text, -1, nullptr, 0);
    if (wideSize <= 0)
        return text;
    std::wstring wide(static_cast<size_t>(wideSize), L'\0');
    MultiByteToWideChar(gb2312CodePage, 0, text, -1, &wide[0], wideSize);
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return text;
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], size, nullptr, nullptr);
    // The size includes the NUL and is at least 1 here. One Chinese character of three UTF-8 bytes
    // gives size 4 and leaves 3.
    out.resize(static_cast<size_t>(size) - 1); // without the NUL
    return out;
}
