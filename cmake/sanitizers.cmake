# SPDX-License-Identifier: Apache-2.0
# Sanitized builds. Included before any target is defined, so the flags reach
# every target of the project: the library, its tests, tools and benchmarks.
#
# VUROVOD_SANITIZE: ON (or "address") for AddressSanitizer and
# UndefinedBehaviorSanitizer, "thread" for ThreadSanitizer; every finding is
# fatal (a report that lets the program go on is easy to miss).
# VUROVOD_FUZZ: the same sanitizers plus libFuzzer's coverage instrumentation,
# so that the fuzz targets (fuzz/) steer by the library's own branches. Needs
# clang.
set(VUROVOD_SANITIZE OFF CACHE STRING
    "Build with sanitizers: ON or address (AddressSanitizer and UndefinedBehaviorSanitizer), thread")
set_property(CACHE VUROVOD_SANITIZE PROPERTY STRINGS OFF ON address thread)
option(VUROVOD_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

set(vurovod_sanitizer_flags)
if(VUROVOD_SANITIZE STREQUAL "thread")
    list(APPEND vurovod_sanitizer_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(VUROVOD_SANITIZE OR VUROVOD_FUZZ)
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
