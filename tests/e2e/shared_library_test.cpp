// SPDX-License-Identifier: Apache-2.0
// The tests link the reader's archive, which holds the library's logic too:
// make sure the functions they call are the shared library's.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "vurovod.h"

namespace {

TEST(SharedLibrary, ProvidesTheExportsUnderTest) {
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&vuroVodPowerUp), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libvurovod.so"), std::string::npos)
        << info.dli_fname;
}

} // namespace
