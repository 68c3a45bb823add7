# SPDX-License-Identifier: Apache-2.0
# Run by ctest once the tests are done (CTestCustom.cmake): names each test of
# the run that said it was skipped, with the reason it gave. A test that
# skips prints "SKIPPED: reason" (or "skipped: reason") and exits 77; a
# GoogleTest case's GTEST_SKIP() prints "file:line: Skipped" and the reason.
#
#   cmake -DLOG=Testing/Temporary/LastTest.log -P skipped_tests.cmake
#
# ctest writes the log of a run to LOG.tmp and gives it its name only after
# this script has run: until then LOG is the run before's. The newer of the
# two is this run's.
set(current "${LOG}")
if(EXISTS "${LOG}.tmp" AND (NOT EXISTS "${LOG}" OR "${LOG}.tmp" IS_NEWER_THAN "${LOG}"))
    set(current "${LOG}.tmp")
endif()
if(NOT EXISTS "${current}")
    return()
endif()
file(READ "${current}" text)
# Each test's output lies between its "N/M Test: NAME" line and the next.
string(REPLACE ";" "," text "${text}")
string(REGEX MATCHALL "\n[0-9]+/[0-9]+ Test: [^\n]*|\n(SKIPPED|skipped): [^\n]*|: Skipped\n[^\n]*"
       items "${text}")
set(skipped)
set(name)
set(reason_given)
foreach(item IN LISTS items)
    if(item MATCHES "^\n[0-9]+/[0-9]+ Test: (.*)$")
        set(name "${CMAKE_MATCH_1}")
        set(reason_given FALSE)
    elseif(NOT reason_given AND item MATCHES "^(\n(SKIPPED|skipped)|: Skipped\n)(: )?(.*)$")
        list(APPEND skipped "  ${name}: ${CMAKE_MATCH_4}")
        set(reason_given TRUE)
    endif()
endforeach()
list(LENGTH skipped count)
if(count GREATER 0)
    list(JOIN skipped "\n" lines)
    message("\nSkipped, and why (${count}):\n${lines}")
endif()
