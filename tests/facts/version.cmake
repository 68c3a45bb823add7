# SPDX-License-Identifier: Apache-2.0
# Every place that states the version agrees with project(VERSION), and the
# CMake version the build needs with cmake_minimum_required:
#   cmake -DVERSION=<x.y.z> -DSOURCE=<source tree> -DBINARY=<build tree> -P version.cmake
# The files that must stand in the tree as they are (the Python package, the
# Debian changelog, the documentation) carry it written out; the manual pages
# carry @PROJECT_VERSION@, which the build fills in.

set(problems "")

# The first capture of pattern in file must be the version.
function(expect_version file pattern)
    file(STRINGS ${SOURCE}/${file} lines REGEX "${pattern}")
    if(NOT lines)
        string(APPEND problems "  ${file}: no line matches ${pattern}\n")
    endif()
    foreach(line IN LISTS lines)
        string(REGEX MATCH "${pattern}" match "${line}")
        if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
            string(APPEND problems "  ${file}: ${CMAKE_MATCH_1} in \"${line}\"\n")
        endif()
    endforeach()
    set(problems "${problems}" PARENT_SCOPE)
endfunction()

expect_version(bindings/python/pyproject.toml "^version = \"([^\"]*)\"")
expect_version(bindings/python/vurovod/__init__.py "^__version__ = \"([^\"]*)\"")
# The newest entry comes first; older entries keep their own versions.
file(STRINGS ${SOURCE}/cmake/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^vurovod \\(([^)]*)\\) " OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND problems "  cmake/debian/changelog: its newest entry is \"${first}\"\n")
endif()

foreach(page tools/client/vurovod.1 tools/sim/vurovod-sim.1)
    file(STRINGS ${SOURCE}/${page} th REGEX "^\\.TH ")
    if(NOT th MATCHES "\"vurovod @PROJECT_VERSION@\"")
        string(APPEND problems "  ${page}: the .TH line must say \"vurovod @PROJECT_VERSION@\"\n")
    endif()
    if(EXISTS ${BINARY}/${page})
        file(STRINGS ${BINARY}/${page} built REGEX "^\\.TH ")
        if(NOT built MATCHES "\"vurovod ${VERSION}\"")
            string(APPEND problems "  ${BINARY}/${page}: built with \"${built}\"\n")
        endif()
    endif()
endforeach()

# The documentation names the Windows zips and the CMake package by version.
file(GLOB_RECURSE documents RELATIVE ${SOURCE} ${SOURCE}/*.md)
list(FILTER documents EXCLUDE REGEX "^build/|/build/")
foreach(document IN LISTS documents)
    file(STRINGS ${SOURCE}/${document} lines REGEX "vurovod-[0-9]+\\.[0-9]+\\.[0-9]+|find_package\\(vurovod [0-9]")
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "vurovod-[0-9]+\\.[0-9]+\\.[0-9]+" zips "${line}")
        foreach(zip IN LISTS zips)
            if(NOT zip STREQUAL "vurovod-${VERSION}")
                string(APPEND problems "  ${document}: ${zip} in \"${line}\"\n")
            endif()
        endforeach()
        if(line MATCHES "find_package\\(vurovod ([0-9.]+)")
            string(FIND "${VERSION}." "${CMAKE_MATCH_1}." at)
            if(NOT at EQUAL 0)
                string(APPEND problems "  ${document}: version ${CMAKE_MATCH_1} in \"${line}\"\n")
            endif()
        endif()
    endforeach()
endforeach()

# The CMake the build needs: cmake_minimum_required in CMakeLists.txt, which
# the README and the presets state.
file(STRINGS ${SOURCE}/CMakeLists.txt required REGEX "^cmake_minimum_required\\(VERSION ")
string(REGEX MATCH "VERSION ([0-9]+\\.[0-9]+)" required "${required}")
set(cmake_version ${CMAKE_MATCH_1})
file(STRINGS ${SOURCE}/README.md stated REGEX "CMake [0-9]+\\.[0-9]+ or newer")
if(NOT stated MATCHES "CMake ${cmake_version} or newer")
    string(APPEND problems "  README.md must say \"CMake ${cmake_version} or newer\", says: ${stated}\n")
endif()
file(READ ${SOURCE}/CMakePresets.json presets)
string(REGEX MATCH "\"cmakeMinimumRequired\": {[^}]*\"major\": ([0-9]+),[^}]*\"minor\": ([0-9]+)" found "${presets}")
if(NOT "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" STREQUAL cmake_version)
    string(APPEND problems "  CMakePresets.json asks for CMake ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}, not ${cmake_version}\n")
endif()

if(problems)
    message(FATAL_ERROR "Not the version of project(VERSION), ${VERSION}, or of cmake_minimum_required:\n${problems}")
endif()
message(STATUS "Every place says ${VERSION}")
