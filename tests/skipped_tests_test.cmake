# SPDX-License-Identifier: Apache-2.0
# skipped_tests.cmake on a log of four tests: one that passed (and only
# mentions skipping), one skipped by its exit code with "SKIPPED:", one with
# "skipped:", and one GoogleTest case skipped with GTEST_SKIP(). The log is
# read where ctest leaves it once done, and where it is while ctest runs the
# script, with the run before's under the final name.
#
#   cmake -DSCRIPT=skipped_tests.cmake -DWORK=DIR -P skipped_tests_test.cmake
set(run "Start testing: Dec 24 22:48 UTC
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
set(run_before "Start testing: Dec 24 22:40 UTC
1/1 Testing: tools.before
1/1 Test: tools.before
Output:
----------------------------------------------------------
SKIPPED: a reason of the run before
<end of output>
Test Passed.
End testing: Dec 24 22:40 UTC
")
set(expected "
Skipped, and why (3):
  tools.man.vurovod.1: no groff: apt-get install groff-base
  packaging.deb: not root, and no fakeroot (apt-get install fakeroot)
  tools.A.B: needs root, run as root
")

# Writes each file of the Testing/Temporary folder that files names (NAME
# CONTENT ...), in that order, and checks what the script says of them.
function(check where)
    set(dir "${WORK}/skipped_tests_${where}")
    file(REMOVE_RECURSE "${dir}")
    set(files ${ARGN})
    while(files)
        list(POP_FRONT files name content)
        file(WRITE "${dir}/${name}" "${${content}}")
    endwhile()
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DLOG=${dir}/LastTest.log" -P "${SCRIPT}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE said RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT said STREQUAL expected)
        message(FATAL_ERROR
                "${where}: skipped_tests.cmake said:\n${said}${out}\nand should say:\n${expected}")
    endif()
endfunction()

check(done LastTest.log run)
check(running LastTest.log run_before LastTest.log.tmp run)
