# SPDX-License-Identifier: Apache-2.0
# Writes the Python package's tables from the library's own sources:
#   cmake -DSOURCE=<source tree> -DOUTPUT=<folder> -P python_tables.cmake
# OUTPUT/_meanings.py: the status words and result codes with their English
#   meanings, from src/status/status_words.def and src/status/error_texts.def;
# OUTPUT/_limits.py: the limits, buffer sizes and result codes of
#   include/vurovod.h and the bytes around every exchange, from
#   src/link/sequences.h.
# The package in bindings/python/vurovod carries both as they are written here,
# so that it installs without a build; the test facts.python_tables compares.

foreach(variable SOURCE OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "python_tables.cmake wants -D${variable}=...")
    endif()
endforeach()

# The first lines of a written file, naming its sources.
function(file_header sources out)
    set(${out} "# SPDX-License-Identifier: Apache-2.0
# Written by cmake/python_tables.cmake from ${sources}; do not edit:
# `cmake --build BUILD --target python_tables_update` writes it anew." PARENT_SCOPE)
endfunction()

# A meaning goes into a Python string literal, and the client's formats, as it is.
function(checked_meaning meaning where)
    if(meaning MATCHES "[\"\\\\%]")
        message(FATAL_ERROR "${where}: a meaning may hold none of \" \\ %: ${meaning}")
    endif()
endfunction()

# The rows of the .def file src/status/FILE as Python tuples: a row
# NAME(fields, text, "meaning") becomes "    (fields, "meaning"),", its fields
# matching FIELDS. The closing row NAMES_END(text, "meaning") must come last;
# its meaning goes into CLOSING_OUT.
function(python_rows file name fields rows_out closing_out)
    file(STRINGS ${SOURCE}/src/status/${file} lines REGEX "^${name}(S_END)?\\(")
    set(rows "")
    foreach(line IN LISTS lines)
        if(DEFINED closing)
            message(FATAL_ERROR "${file}: a row after the closing row: ${line}")
        elseif(line MATCHES "^${name}\\((${fields}), .*, \"([^\"]*)\"\\)")
            checked_meaning("${CMAKE_MATCH_2}" ${file})
            string(APPEND rows "    (${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\"),\n")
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

set(byte "0x[0-9A-F][0-9A-F]")
python_rows(status_words.def STATUS_WORD "${byte}, ${byte}, ${byte}" status_words unlisted_status)
python_rows(error_texts.def ERROR_TEXT "-?[0-9]+" errors unknown_error)

file_header("src/status/*.def" header)
file(WRITE ${OUTPUT}/_meanings.py "${header}
\"\"\"The English meaning of every status word and result code the library knows.

Plain data, in the order of the library's own two tables. The library gives
the same codes with Chinese texts through zelkGetErrorInfo.
\"\"\"

from typing import Tuple

# (SW1, SW2, result code, meaning). 90 00 is success and not listed; a status
# word that is not listed gives -10 and UNLISTED_STATUS.
STATUS_WORDS: Tuple[Tuple[int, int, int, str], ...] = (
${status_words})
UNLISTED_STATUS = \"${unlisted_status}\"

# (result code, meaning) for the codes that are not status words. The library
# itself returns only -2, -3, -11 and -12; a code not listed gets UNKNOWN_ERROR.
ERRORS: Tuple[Tuple[int, str], ...] = (
${errors})
UNKNOWN_ERROR = \"${unknown_error}\"
")

# The header's numbers: #define VUROVOD_NAME value and #define ERR_NAME value,
# where the value is a number or a sum of the header's own names. In Python
# the names lose their VUROVOD_ prefix.
file(STRINGS ${SOURCE}/include/vurovod.h defines REGEX "^#define (VUROVOD|ERR)_[A-Z_]+ ")
set(limits "")
set(codes "")
foreach(define IN LISTS defines)
    string(REGEX REPLACE "[ ]*/\\*.*$" "" define "${define}")
    if(NOT define MATCHES "^#define ((VUROVOD_|ERR_)[A-Z_]+) +\\(?([-+ 0-9A-Z_]+)\\)?$")
        continue() # not a number: the calling convention, the visibility
    endif()
    set(value "${CMAKE_MATCH_3}")
    string(REPLACE "VUROVOD_" "" name "${CMAKE_MATCH_1}")
    string(REPLACE "VUROVOD_" "" value "${value}")
    if(CMAKE_MATCH_2 STREQUAL "ERR_")
        string(APPEND codes "${name} = ${value}\n")
    else()
        string(APPEND limits "${name} = ${value}\n")
    endif()
endforeach()
if(NOT limits MATCHES "MAX_COMMAND_DATA = " OR NOT codes MATCHES "ERR_UNLISTED_STATUS = ")
    message(FATAL_ERROR "include/vurovod.h: its limits or result codes were not found")
endif()

file(STRINGS ${SOURCE}/src/link/sequences.h sequence_lines REGEX "^const char [a-z]+Sequence\\[\\] = ")
set(sequences "")
foreach(line IN LISTS sequence_lines)
    if(NOT line MATCHES "^const char ([a-z]+)Sequence\\[\\] = (\"[^\"]*\");$")
        message(FATAL_ERROR "sequences.h: not a plain string: ${line}")
    endif()
    string(TOUPPER "${CMAKE_MATCH_1}" which)
    # A C string of \x escapes and plain characters reads the same as Python bytes.
    string(APPEND sequences "${which}_SEQUENCE = b${CMAKE_MATCH_2}\n")
endforeach()
if(NOT sequences MATCHES "OPENING_SEQUENCE" OR NOT sequences MATCHES "CLOSING_SEQUENCE")
    message(FATAL_ERROR "src/link/sequences.h: the opening or closing sequence was not found")
endif()

file_header("include/vurovod.h, src/link/sequences.h" header)
file(WRITE ${OUTPUT}/_limits.py "${header}
\"\"\"The library's limits and buffer sizes, its result codes, and the bytes it
writes around every exchange, as its public header and its line code give them.\"\"\"

${limits}
${codes}
# Written as they are, outside any frame: the opening sequence right after the
# port is opened, the closing sequence before it is closed.
${sequences}")
