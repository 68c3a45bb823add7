# Sanitized builds. Included before any target is defined, so the flags reach
# every target of the project: the library, its tests, tools and benchmarks.
#
# VUROVOD_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer, with
# every finding fatal (a report that lets the program go on is easy to miss).
# VUROVOD_FUZZ: the same sanitizers plus libFuzzer's coverage instrumentation,
# so that the fuzz targets (fuzz/) steer by the library's own branches. Needs
# clang.
option(VUROVOD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VUROVOD_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

set(vurovod_sanitizer_flags)
if(VUROVOD_SANITIZE OR VUROVOD_FUZZ)
    list(APPEND vurovod_sanitizer_flags
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
if(VUROVOD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND vurovod_sanitizer_flags -fsanitize=fuzzer-no-link)
endif()
if(vurovod_sanitizer_flags)
    add_compile_options(${vurovod_sanitizer_flags})
    add_link_options(${vurovod_sanitizer_flags})
endif()
