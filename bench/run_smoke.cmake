# SPDX-License-Identifier: Apache-2.0
# Runs PROGRAM with the ;-separated ARGS and passes when it exits with RESULT
# (0 unless given) and its output matches the regular expression EXPECT.
# Timings are never judged.
if(NOT DEFINED RESULT)
    set(RESULT 0)
endif()
execute_process(COMMAND ${PROGRAM} ${ARGS}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL RESULT)
    message(FATAL_ERROR "${PROGRAM} ended with ${result}, not ${RESULT}")
endif()
string(REPLACE "\n" " " flat "${output}${errors}")
if(NOT flat MATCHES "${EXPECT}")
    message(FATAL_ERROR "${PROGRAM} did not print its figures (${EXPECT})")
endif()
