// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the test suites.
#ifndef VUROVOD_TESTS_SUPPORT_H
#define VUROVOD_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

#include "link/protocol/sequences.h"
#include "reply_frames.h"
#include "scripted_reader.h"
#include "temp_dir.h"

namespace testsupport {

using kit::Bytes;
using kit::checkedText;
using kit::framed;
using kit::hexText;
using kit::replyFrame;

// A fresh temporary directory as HOME for as long as the object lives, so the
// trace of every exchange lands there and never in the real home directory.
class TempHome {
  public:
    TempHome();

    const std::string &dir() const { return dir_.path(); }
    std::string tracePath() const { return dir() + "/VUROVOD.log"; }
    // The whole trace file, or "" when there is none.
    std::string trace() const;

  private:
    kit::TempDir dir_;
    kit::HomeAt home_;
};

// Names each case of a parameterised test after the `name` of its row.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const {
        return info.param.name;
    }
};

// A test over a pseudo-terminal: a HOME of its own for the trace, and a
// scripted reader at the far end of the line.
template <typename Row> class ScriptedReaderTest : public ::testing::TestWithParam<Row> {
  protected:
    TempHome home;
    kit::ScriptedReader reader;
};

// What a power-up of slot 0 puts on the wire, between the library's opening
// and closing sequences.
using ::closingSequence;
using ::openingSequence;
const char powerUpSlot0Frame[] = "\x02"
                                 "02E100E3"
                                 "\x03";

// Whole contents of a file, or "" when it cannot be read.
std::string readWholeFile(const std::string &path);
void writeWholeFile(const std::string &path, const std::string &contents);

// A GB2312 text converted to UTF-8; "<bad GB2312>" when it does not convert.
std::string gb2312ToUtf8(const std::string &text);

// A user and a group that are not this program's, to give a file to: nobody
// and nogroup (65534), or the ids below them when the suite runs as nobody.
// Only root may give a file away; elsewhere chown fails and the test skips.
struct OtherUser {
    uid_t uid;
    gid_t gid;
};
OtherUser anotherUser();

// Whether this program runs under valgrind, where every thread switch waits
// for the one lock valgrind runs threads under: tests with many threads or
// thousands of forks do fewer there.
bool underValgrind();

} // namespace testsupport

#endif
