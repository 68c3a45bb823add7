# SPDX-License-Identifier: Apache-2.0
# Reading the library's facts for the other languages' tables (the Python
# package's, the .NET and Java bindings'): the rows of src/status/*.def and
# the numbers of include/vurovod.h, each written in a form the caller gives.
# Included by cmake/python_tables.cmake and bindings/tables.cmake, with
# SOURCE the source tree.

# A meaning goes into a string literal, and the client's formats, as it is.
function(checked_meaning meaning where)
    if(meaning MATCHES "[\"\\\\%]" OR NOT meaning MATCHES "^[ -~]+$")
        message(FATAL_ERROR "${where}: a meaning is printable ASCII without \" \\ %: ${meaning}")
    endif()
endfunction()

# The rows NAME(fields, text, "meaning") of src/status/FILE, each written as
# FORM with @FIELDS@ and @MEANING@ put in; the fields must match FIELDS. The
# closing row NAMES_END(text, "meaning") must come last: its meaning goes
# into CLOSING_OUT.
function(status_rows file name fields form rows_out closing_out)
    file(STRINGS ${SOURCE}/src/status/${file} lines REGEX "^${name}(S_END)?\\(")
    set(rows "")
    foreach(line IN LISTS lines)
        if(DEFINED closing)
            message(FATAL_ERROR "${file}: a row after the closing row: ${line}")
        elseif(line MATCHES "^${name}\\((${fields}), .*, \"([^\"]*)\"\\)")
            checked_meaning("${CMAKE_MATCH_2}" ${file})
            string(REPLACE "@FIELDS@" "${CMAKE_MATCH_1}" row "${form}")
            string(REPLACE "@MEANING@" "${CMAKE_MATCH_2}" row "${row}")
            string(APPEND rows "${row}")
        elseif(line MATCHES "^${name}S_END\\(.*, \"([^\"]*)\"\\)")
            checked_meaning("${CMAKE_MATCH_1}" ${file})
            set(closing "${CMAKE_MATCH_1}")
        else()
            message(FATAL_ERROR "${file}: not ${name}(${fields}, text, \"meaning\"): ${line}")
        endif()
    endforeach()
    if(rows STREQUAL "" OR NOT DEFINED closing)
        message(FATAL_ERROR "${file}: no ${name} rows, or no closing row ${name}S_END")
    endif()
    set(${rows_out} "${rows}" PARENT_SCOPE)
    set(${closing_out} "${closing}" PARENT_SCOPE)
endfunction()

# The header's numbers, #define VUROVOD_NAME value and #define ERR_NAME value,
# where the value is a number or a sum of the header's own names; the names
# lose their VUROVOD_ prefix. Each is written as FORM with @NAME@ and @VALUE@
# put in: the limits into LIMITS_OUT, the result codes into CODES_OUT.
function(header_numbers form limits_out codes_out)
    file(STRINGS ${SOURCE}/include/vurovod.h defines REGEX "^#define (VUROVOD|ERR)_[A-Z_]+ ")
    set(limits "")
    set(codes "")
    foreach(define IN LISTS defines)
        string(REGEX REPLACE "[ ]*/\\*.*$" "" define "${define}")
        if(NOT define MATCHES "^#define ((VUROVOD_|ERR_)[A-Z_]+) +\\(?([-+ 0-9A-Z_]+)\\)?$")
            continue() # not a number: the calling convention, the visibility
        endif()
        set(kind "${CMAKE_MATCH_2}")
        string(REPLACE "VUROVOD_" "" name "${CMAKE_MATCH_1}")
        string(REPLACE "VUROVOD_" "" value "${CMAKE_MATCH_3}")
        string(REPLACE "@NAME@" "${name}" line "${form}")
        string(REPLACE "@VALUE@" "${value}" line "${line}")
        if(kind STREQUAL "ERR_")
            string(APPEND codes "${line}")
        else()
            string(APPEND limits "${line}")
        endif()
    endforeach()
    if(NOT limits MATCHES "MAX_COMMAND_DATA = " OR NOT codes MATCHES "ERR_UNLISTED_STATUS = ")
        message(FATAL_ERROR "include/vurovod.h: its limits or result codes were not found")
    endif()
    set(${limits_out} "${limits}" PARENT_SCOPE)
    set(${codes_out} "${codes}" PARENT_SCOPE)
endfunction()
