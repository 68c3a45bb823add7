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

include(${SOURCE}/cmake/library_facts.cmake)

set(byte "0x[0-9A-F][0-9A-F]")
status_rows(status_words.def STATUS_WORD "${byte}, ${byte}, ${byte}"
            "        new StatusWordRow(@FIELDS@, \"@MEANING@\"),\n" status_words unlisted)
status_rows(error_texts.def ERROR_TEXT "-?[0-9]+" "        new ErrorRow(@FIELDS@, \"@MEANING@\"),\n"
            errors unknown)

if(LANGUAGE STREQUAL "cs")
    set(constant "public const int")
    set(table "internal static readonly")
else()
    set(constant "public static final int")
    set(table "static final")
endif()
header_numbers("    ${constant} @NAME@ = @VALUE@;\n" limits codes)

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
