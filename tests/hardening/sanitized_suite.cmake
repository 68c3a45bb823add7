# SPDX-License-Identifier: Apache-2.0
# Builds this project with VUROVOD_SANITIZE=SANITIZE (ON, the default:
# AddressSanitizer and UndefinedBehaviorSanitizer; thread: ThreadSanitizer) in
# BINARY_DIR and runs its tests, all but the nested ones:
#   cmake -DSOURCE_DIR=src -DBINARY_DIR=dir [-DSANITIZE=thread] [-DGENERATOR=g]
#         [-DC_COMPILER=cc] [-DCXX_COMPILER=c++] -P sanitized_suite.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required SOURCE_DIR BINARY_DIR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "sanitized_suite.cmake needs -D${required}=...")
    endif()
endforeach()

if(NOT SANITIZE)
    set(SANITIZE ON)
endif()

# Generator and compilers are chosen once, when the tree is first configured.
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
    -DCMAKE_BUILD_TYPE=Debug -DVUROVOD_SANITIZE=${SANITIZE} -DVUROVOD_TESTS=ON
    -DVUROVOD_BENCH=ON)
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
    if(GENERATOR)
        list(APPEND configure -G ${GENERATOR})
    endif()
    if(C_COMPILER)
        list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER})
    endif()
    if(CXX_COMPILER)
        list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    endif()
endif()
execute_process(COMMAND ${configure} RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "configuring the sanitized build failed")
endif()

# As many jobs as the suite gives each nested build (CMAKE_BUILD_PARALLEL_LEVEL).
set(jobs 4)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel ${jobs}
    RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "building the sanitized build failed")
endif()

# The sanitizers' options come with the sanitized build's own tests.
file(MAKE_DIRECTORY ${BINARY_DIR}/home)
set(ENV{HOME} ${BINARY_DIR}/home)

# The nested tests are left out: they build other configurations, among them
# the Windows cross-builds (nothing of theirs is instrumented) and the install
# tests, whose host is built outside this project and so cannot load an
# instrumented library.
get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
execute_process(
    COMMAND ${cmake_bin}/ctest --test-dir ${BINARY_DIR} -LE nested
        --parallel ${jobs} --output-on-failure --no-tests=error
    RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "tests failed under the sanitizers (${SANITIZE})")
endif()
