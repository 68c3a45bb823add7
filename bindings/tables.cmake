# SPDX-License-Identifier: Apache-2.0
# Writes the .NET or the Java binding's tables from the library's own sources,
# at build time, so that no binding carries a copy of them:
#   cmake -DSOURCE=<source tree> -DLANGUAGE=cs|java -DOUTPUT=<file> -P tables.cmake
# The file holds the limits, buffer sizes and result codes of include/vurovod.h
# and the status words and result codes with their English meanings from
# src/status/status_words.def and src/status/error_texts.def, in the order of
# the library's own tables.

foreach(variable SOURCE LANGUAGE OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "tables.cmake wants -D${variable}=...")
    endif()
endforeach()
if(NOT LANGUAGE MATCHES "^(cs|java)$")
    message(FATAL_ERROR "tables.cmake: LANGUAGE is cs or java, not ${LANGUAGE}")
endif()

# A meaning goes into a string literal as it is.
function(checked_meaning meaning where)
    if(meaning MATCHES "[\"\\\\%]" OR NOT meaning MATCHES "^[ -~]+$")
        message(FATAL_ERROR "${where}: a meaning is printable ASCII without \" \\ %: ${meaning}")
    endif()
endfunction()

# The rows NAME(fields, text, "meaning") of src/status/FILE as
# "        new ROW(fields, "meaning"),"; the closing row NAMES_END(text,
# "meaning") must come last, and its meaning goes into CLOSING_OUT.
function(rows file name fields row rows_out closing_out)
    file(STRINGS ${SOURCE}/src/status/${file} lines REGEX "^${name}(S_END)?\\(")
    set(rows "")
    foreach(line IN LISTS lines)
        if(DEFINED closing)
            message(FATAL_ERROR "${file}: a row after the closing row: ${line}")
        elseif(line MATCHES "^${name}\\((${fields}), .*, \"([^\"]*)\"\\)")
            checked_meaning("${CMAKE_MATCH_2}" ${file})
            string(APPEND rows "        new ${row}(${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\"),\n")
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
rows(status_words.def STATUS_WORD "${byte}, ${byte}, ${byte}" StatusWordRow status_words unlisted)
rows(error_texts.def ERROR_TEXT "-?[0-9]+" ErrorRow errors unknown)

# The header's numbers, #define VUROVOD_NAME value and #define ERR_NAME value,
# where the value is a number or a sum of the header's own names; the names
# lose their VUROVOD_ prefix.
if(LANGUAGE STREQUAL "cs")
    set(constant "public const int")
    set(table "internal static readonly")
else()
    set(constant "public static final int")
    set(table "static final")
endif()
file(STRINGS ${SOURCE}/include/vurovod.h defines REGEX "^#define (VUROVOD|ERR)_[A-Z_]+ ")
set(limits "")
set(codes "")
foreach(define IN LISTS defines)
    string(REGEX REPLACE "[ ]*/\\*.*$" "" define "${define}")
    if(NOT define MATCHES "^#define ((VUROVOD_|ERR_)[A-Z_]+) +\\(?([-+ 0-9A-Z_]+)\\)?$")
        continue() # not a number: the calling convention, the visibility
    endif()
    string(REPLACE "VUROVOD_" "" name "${CMAKE_MATCH_1}")
    string(REPLACE "VUROVOD_" "" value "${CMAKE_MATCH_3}")
    if(CMAKE_MATCH_2 STREQUAL "ERR_")
        string(APPEND codes "    ${constant} ${name} = ${value};\n")
    else()
        string(APPEND limits "    ${constant} ${name} = ${value};\n")
    endif()
endforeach()
if(NOT limits MATCHES "MAX_COMMAND_DATA = " OR NOT codes MATCHES "ERR_UNLISTED_STATUS = ")
    message(FATAL_ERROR "include/vurovod.h: its limits or result codes were not found")
endif()

set(head "// SPDX-License-Identifier: Apache-2.0
// Written by bindings/tables.cmake from include/vurovod.h and src/status/*.def
// at build time; do not edit.")
set(limits_class "/** The library's limits and buffer sizes, as its header gives them. */
public final class Limits {
${limits}}
")
set(codes_class "/** The library's own result codes; 1 to MAX_STATUS_CODE are status-word codes. */
public final class ResultCodes {
${codes}}
")
set(meanings_class "/** The English meaning of every status word and result code the library knows. */
final class Meanings {
    // (SW1, SW2, result code, meaning). 90 00 is success and not listed; a
    // status word that is not listed gives ERR_UNLISTED_STATUS and UNLISTED.
    ${table} StatusWordRow[] STATUS_WORDS = {
${status_words}    };
    ${table} String UNLISTED = \"${unlisted}\";
    // (result code, meaning) for the codes that are not status words; a code
    // not listed gets UNKNOWN.
    ${table} ErrorRow[] ERRORS = {
${errors}    };
    ${table} String UNKNOWN = \"${unknown}\";
}
")

# Each file is rewritten only when it changes, so that nothing is compiled
# again for nothing.
function(write_if_changed file text)
    file(WRITE ${file}.new "${text}")
    file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
    file(REMOVE ${file}.new)
endfunction()

if(LANGUAGE STREQUAL "cs")
    # One file, OUTPUT, in the namespace Vurovod.
    set(body "\n${limits_class}\n${codes_class}\n${meanings_class}")
    string(REPLACE "public final class" "public static class" body "${body}")
    string(REPLACE "\nfinal class Meanings" "\nstatic class Meanings" body "${body}")
    string(REGEX REPLACE "/\\*\\* ([^\n]*) \\*/" "/// <summary>\\1</summary>" body "${body}")
    string(REPLACE "String " "string " body "${body}")
    string(REPLACE "\n" "\n    " body "${body}")
    string(REGEX REPLACE "\n    \n" "\n\n" body "${body}")
    string(REGEX REPLACE "\n    $" "\n" body "${body}")
    write_if_changed(${OUTPUT} "${head}\nnamespace Vurovod\n{${body}}\n")
else()
    # Java takes one public class a file: OUTPUT is the folder of the package
    # org.vurovod.
    foreach(class Limits ResultCodes Meanings)
        if(class STREQUAL "Limits")
            set(variable limits_class)
        elseif(class STREQUAL "ResultCodes")
            set(variable codes_class)
        else()
            set(variable meanings_class)
        endif()
        # Nothing to make of the constants' classes.
        string(REGEX REPLACE "(public final class ${class} {\n)" "\\1    private ${class}() {}\n\n"
               text "${${variable}}")
        write_if_changed(${OUTPUT}/${class}.java "${head}\npackage org.vurovod;\n\n${text}")
    endforeach()
endif()
