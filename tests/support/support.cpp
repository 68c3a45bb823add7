// SPDX-License-Identifier: Apache-2.0
#include "support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <unistd.h>

namespace testsupport {

// Gives the test suites a temporary HOME with its trace, whole-file reading and writing, GB2312
// decoding, ids that differ from the caller's and a valgrind check. TempHome creates its directory
// first and then points HOME at it, so dir_ must stay declared before home_.
TempHome::TempHome() : dir_("vurovod-home"), home_(dir_.path()) {}

std::string TempHome::trace() const {
    return readWholeFile(tracePath());
}

std::string readWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeWholeFile(const std::string &path, const std::string &contents) {
    std::ofstream file(path, std::ios::binary);
    file << contents;
}

std::string gb2312ToUtf8(const std::string &text) {
    iconv_t converter = iconv_open("UTF-8", "GB2312");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return "<no GB2312 converter>";
    std::string input = text;
    // One input byte yields at most three in UTF-8, so four per byte is room enough; the extra 4
    // keep the buffer non-empty for empty text.
    std::string output(4 * text.size() + 4, '\0');
    char *in = input.data();
    size_t inLeft = input.size();
    char *out = output.data();
    size_t outLeft = output.size();
    const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<size_t>(-1) || inLeft != 0)
        return "<bad GB2312>";
    // iconv lowers outLeft by what it wrote: a two-byte character gets 12 bytes, fills 3, leaves
    // 9, and the string shrinks to 3.
    output.resize(output.size() - outLeft);
    return output;
}

OtherUser anotherUser() {
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    return {geteuid() == nobody ? nobody - 1 : nobody,
            getegid() == nogroup ? nogroup - 1 : nogroup};
}

bool underValgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

} // namespace testsupport
