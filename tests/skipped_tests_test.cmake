# SPDX-License-Identifier: Apache-2.0
# skipped_tests.cmake on a log of four tests: one that passed (and only
# mentions skipping), one skipped by its exit code with "SKIPPED:", one with
# "skipped:", and one GoogleTest case skipped with GTEST_SKIP().
#
#   cmake -DSCRIPT=skipped_tests.cmake -DWORK=DIR -P skipped_tests_test.cmake
set(log "${WORK}/LastTest.log")
file(WRITE "${log}" "Start testing: Dec 24 22:48 UTC
----------------------------------------------------------
1/4 Testing: g.passed
1/4 Test: g.passed
Output:
----------------------------------------------------------
the reader skipped noise before STX
<end of output>
Test Passed.
2/4 Testing: tools.man.vurovod.1
2/4 Test: tools.man.vurovod.1
Output:
----------------------------------------------------------
SKIPPED: no groff: apt-get install groff-base
<end of output>
Test Passed.
3/4 Testing: packaging.deb
3/4 Test: packaging.deb
Output:
----------------------------------------------------------
skipped: not root, and no fakeroot (apt-get install fakeroot)
<end of output>
Test Passed.
4/4 Testing: tools.A.B
4/4 Test: tools.A.B
Output:
----------------------------------------------------------
[ RUN      ] A.B
/src/a_test.cpp:12: Skipped
needs root; run as root
[  SKIPPED ] A.B (0 ms)
<end of output>
Test Passed.
End testing: Dec 24 22:48 UTC
")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DLOG=${log}" -P "${SCRIPT}"
                OUTPUT_VARIABLE out ERROR_VARIABLE said RESULT_VARIABLE result)
set(expected "
Skipped, and why (3):
  tools.man.vurovod.1: no groff: apt-get install groff-base
  packaging.deb: not root, and no fakeroot (apt-get install fakeroot)
  tools.A.B: needs root, run as root
")
if(NOT result EQUAL 0 OR NOT said STREQUAL expected)
    message(FATAL_ERROR "skipped_tests.cmake said:\n${said}${out}\nand should say:\n${expected}")
endif()
