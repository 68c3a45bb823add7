#include "support.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempHome::TempHome() : hadHome_(false) {
    const char *home = std::getenv("HOME");
    if (home != nullptr) {
        savedHome_ = home;
        hadHome_ = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vurovod-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary home directory");
    dir_ = pattern;
    setenv("HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
    if (hadHome_)
        setenv("HOME", savedHome_.c_str(), 1);
    else
        unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempHome::trace() const {
    return readWholeFile(tracePath());
}

std::string hexText(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string checkedText(Bytes block) {
    unsigned char check = 0;
    for (unsigned char byte : block)
        check ^= byte;
    block.push_back(check);
    return hexText(block);
}

std::string replyFrame(unsigned char sw1, unsigned char sw2, const Bytes &data) {
    Bytes block{static_cast<unsigned char>(data.size() + 2), sw1, sw2};
    block.insert(block.end(), data.begin(), data.end());
    return framed(checkedText(block));
}

std::string framed(const std::string &text) {
    return "\x02" + text + "\x03";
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
    std::string output(4 * text.size() + 4, '\0');
    char *in = input.data();
    size_t inLeft = input.size();
    char *out = output.data();
    size_t outLeft = output.size();
    const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<size_t>(-1) || inLeft != 0)
        return "<bad GB2312>";
    output.resize(output.size() - outLeft);
    return output;
}

} // namespace testsupport
