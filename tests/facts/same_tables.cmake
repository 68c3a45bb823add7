# SPDX-License-Identifier: Apache-2.0
# The Python package's tables in the tree are the ones the build writes from
# the library's sources:
#   cmake -DWRITTEN=<folder> -DKEPT=<folder> -P same_tables.cmake
set(differ "")
foreach(table _meanings.py _limits.py)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WRITTEN}/${table} ${KEPT}/${table}
                    RESULT_VARIABLE different)
    if(different)
        list(APPEND differ ${table})
    endif()
endforeach()
if(differ)
    string(REPLACE ";" ", " differ "${differ}")
    message(FATAL_ERROR "${KEPT}: ${differ} not as the build writes them (${WRITTEN}): "
                        "cmake --build <build folder> --target python_tables_update copies them over")
endif()
