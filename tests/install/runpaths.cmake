# SPDX-License-Identifier: Apache-2.0
# elf_runpath_problems(READELF FILES OUT READ): reads the dynamic section of
# each ELF file among FILES with readelf and sets OUT to the RPATHs and RUNPATHs
# that make the dynamic loader look in the folder a program is run from: an
# empty entry, or one that is neither absolute nor relative to $ORIGIN. Files
# that are not ELF are passed over; READ is set to the number of those read.
function(elf_runpath_problems readelf files out read)
    set(problems "")
    set(count 0)
    foreach(file ${files})
        if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
            continue()
        endif()
        file(READ "${file}" magic LIMIT 4 HEX)
        if(NOT magic STREQUAL "7f454c46")
            continue()
        endif()
        math(EXPR count "${count} + 1")
        execute_process(COMMAND ${readelf} --dynamic --wide "${file}"
            RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            list(APPEND problems "${file}: readelf failed: ${errors}")
            continue()
        endif()
        string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
        foreach(entry ${entries})
            string(REGEX REPLACE "^\\(([A-Z]+)\\).*\\[(.*)\\]$" "\\1" kind "${entry}")
            string(REGEX REPLACE "^\\(([A-Z]+)\\).*\\[(.*)\\]$" "\\2" value "${entry}")
            # Folders between colons; a list leaves empty ones out, so they
            # are looked for first.
            string(REPLACE ":" ";" folders "${value}")
            set(bad "")
            if(value STREQUAL "" OR value MATCHES "^:|::|:$")
                set(bad "an empty entry")
            else()
                foreach(folder ${folders})
                    if(NOT folder MATCHES "^/|^\\$ORIGIN(/|$)|^\\$\\{ORIGIN\\}(/|$)")
                        set(bad "the entry ${folder}, relative to the current folder")
                    endif()
                endforeach()
            endif()
            if(bad)
                list(APPEND problems "${file}: ${kind} [${value}] has ${bad}")
            endif()
        endforeach()
    endforeach()
    set(${out} "${problems}" PARENT_SCOPE)
    set(${read} ${count} PARENT_SCOPE)
endfunction()
