# SPDX-License-Identifier: Apache-2.0
# Writes the Python package's tables from the library's own sources:
#   cmake -DSOURCE=<source tree> -DOUTPUT=<folder> -P python_tables.cmake
# OUTPUT/_meanings.py: the status words and result codes with their English
#   meanings, from src/status/status_words.def and src/status/error_texts.def;
# OUTPUT/_limits.py: the limits, buffer sizes and result codes of
#   include/vurovod.h and the bytes around every exchange, from
#   src/link/protocol/sequences.h.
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

include(${SOURCE}/cmake/library_facts.cmake)

set(byte "0x[0-9A-F][0-9A-F]")
set(row "    (@FIELDS@, \"@MEANING@\"),\n")
status_rows(status_words.def STATUS_WORD "${byte}, ${byte}, ${byte}" "${row}" status_words
            unlisted_status)
status_rows(error_texts.def ERROR_TEXT "-?[0-9]+" "${row}" errors unknown_error)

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

# The header's numbers; in Python the names lose their VUROVOD_ prefix.
header_numbers("@NAME@ = @VALUE@\n" limits codes)

file(STRINGS ${SOURCE}/src/link/protocol/sequences.h sequence_lines REGEX "^const char [a-z]+Sequence\\[\\] = ")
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
    message(FATAL_ERROR "src/link/protocol/sequences.h: the opening or closing sequence was not found")
endif()

file_header("include/vurovod.h, src/link/protocol/sequences.h" header)
file(WRITE ${OUTPUT}/_limits.py "${header}
\"\"\"The library's limits and buffer sizes, its result codes, and the bytes it
writes around every exchange, as its public header and its line code give them.\"\"\"

${limits}
${codes}
# Written as they are, outside any frame: the opening sequence right after the
# port is opened, the closing sequence before it is closed.
${sequences}")
