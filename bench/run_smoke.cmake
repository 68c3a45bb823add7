# Runs PROGRAM with the ;-separated ARGS and passes when it exits with 0 and
# its output matches the regular expression EXPECT. Timings are never judged.
execute_process(COMMAND ${PROGRAM} ${ARGS}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with ${result}")
endif()
string(REPLACE "\n" " " flat "${output}")
if(NOT flat MATCHES "${EXPECT}")
    message(FATAL_ERROR "${PROGRAM} did not print its figures (${EXPECT})")
endif()
