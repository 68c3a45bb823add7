// Helpers shared by the test suites.
#ifndef VUROVOD_TESTS_SUPPORT_H
#define VUROVOD_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// A fresh temporary directory as HOME for as long as the object lives, so the
// trace of every exchange lands there and never in the real home directory.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const std::string &dir() const { return dir_; }
    std::string tracePath() const { return dir_ + "/VUROVOD.log"; }
    // The whole trace file, or "" when there is none.
    std::string trace() const;

  private:
    std::string dir_;
    std::string savedHome_;
    bool hadHome_;
};

// Names each case of a parameterised test after the `name` of its row.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const {
        return info.param.name;
    }
};

// What a power-up of slot 0 puts on the wire around its frame.
const char openingSequence[] = "\x1B%B";
const char closingSequence[] = "\x1B%A";
const char powerUpSlot0Frame[] = "\x02"
                                 "02E100E3"
                                 "\x03";

// Upper-case hex text of bytes, two characters each.
std::string hexText(const Bytes &bytes);

// The hex text of block followed by the check byte that makes its xor 0.
std::string checkedText(Bytes block);

// A reader's reply on the wire: STX, the hex text of LEN SW1 SW2 data CHK, ETX.
std::string replyFrame(unsigned char sw1, unsigned char sw2, const Bytes &data = Bytes());

// STX text ETX.
std::string framed(const std::string &text);

// Whole contents of a file, or "" when it cannot be read.
std::string readWholeFile(const std::string &path);
void writeWholeFile(const std::string &path, const std::string &contents);

// A GB2312 text converted to UTF-8; "<bad GB2312>" when it does not convert.
std::string gb2312ToUtf8(const std::string &text);

} // namespace testsupport

#endif
