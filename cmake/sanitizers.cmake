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
# vurovod_sanitized: 1 where the build is instrumented, for tests that do less
# where every call is dearer.
set(vurovod_sanitized 0)
if(vurovod_sanitizer_flags)
    set(vurovod_sanitized 1)
    add_compile_options(${vurovod_sanitizer_flags})
    add_link_options(${vurovod_sanitizer_flags})
endif()

# What the sanitizers' runtimes are told, in one place: every test of a
# sanitized build runs with it, since ctest reads this file before it starts
# any test, unless the environment sets its own. Every finding ends the test
# that makes it, leaks included.
if(vurovod_sanitizer_flags)
    set(vurovod_sanitizer_environment ${PROJECT_BINARY_DIR}/sanitizer_environment.cmake)
    set(options
        ASAN_OPTIONS "detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:halt_on_error=1"
        UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1"
        TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1")
    set(script "# Options the environment does not set already.\n")
    while(options)
        list(POP_FRONT options name value)
        string(APPEND script "if(NOT DEFINED ENV{${name}})\n    set(ENV{${name}} \"${value}\")\nendif()\n")
    endwhile()
    file(WRITE ${vurovod_sanitizer_environment} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${vurovod_sanitizer_environment})
endif()
