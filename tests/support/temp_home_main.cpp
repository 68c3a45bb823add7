// Test main: HOME points at a fresh temporary directory for the whole run, so
// the trace every exchange appends never reaches the real home directory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#endif

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    return RUN_ALL_TESTS();
#else
    const char *tmp = std::getenv("TMPDIR");
    std::string home =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vurovod-test-XXXXXX";
    if (mkdtemp(&home[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("HOME", home.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    unlink((home + "/VUROVOD.log").c_str());
    rmdir(home.c_str());
    return result;
#endif
}
