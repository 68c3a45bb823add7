// SPDX-License-Identifier: Apache-2.0
// Test main: HOME points at a fresh temporary directory for the whole run, so
// the trace every exchange appends never reaches the real home directory.
#include <gtest/gtest.h>

#include "temp_dir.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const kit::TempDir home("vurovod-test");
    const kit::HomeAt atHome(home.path());
    return RUN_ALL_TESTS();
}
