// SPDX-License-Identifier: Apache-2.0
// A library that has judged no status word yet. This program makes no other
// call before these, so the library state is as it was at load.
#include <gtest/gtest.h>

#include <cstring>

#include "vurovod.h"

namespace {

TEST(FreshLibrary, StatusWordCodesGiveAnEmptyText) {
    for (int code : {ERR_UNLISTED_STATUS, 1, 5, 231, 255}) {
        char text[64];
        std::memset(text, 0x7F, sizeof text);

        EXPECT_EQ(zelkGetErrorInfo(code, text), code);

        EXPECT_STREQ(text, "") << "code " << code;
        for (size_t i = 29; i < sizeof text; ++i)
            EXPECT_EQ(text[i], 0x7F) << "byte " << i << " for code " << code;
    }
}

} // namespace
