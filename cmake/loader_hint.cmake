# SPDX-License-Identifier: Apache-2.0
# Run by cmake --install after everything else (not under DESTDIR, as cpack
# installs): when the folder the library went to is not one the dynamic
# loader searches by itself, says what a host needs to load it:
#   - a folder listed in /etc/ld.so.conf (/usr/local/lib on Debian): the
#     loader's cache lists the library only once ldconfig has run;
#   - any other folder: the host's RUNPATH, or LD_LIBRARY_PATH.
# The installed client, emulator and PC/SC driver find it by their own
# RUNPATH. And where the Python package's folder is not on the path of
# VUROVOD_HINT_PYTHON, how Python finds it.
cmake_policy(VERSION 3.25)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
if(IS_ABSOLUTE "${VUROVOD_HINT_LIBDIR}")
    set(dir "${VUROVOD_HINT_LIBDIR}")
else()
    set(dir "${CMAKE_INSTALL_PREFIX}/${VUROVOD_HINT_LIBDIR}")
endif()
cmake_path(NORMAL_PATH dir)
string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")

# The folders of ld.so.conf and of the files it includes.
function(loader_conf_dirs file out)
    set(dirs)
    if(EXISTS "${file}")
        file(STRINGS "${file}" lines)
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "#.*" "" line "${line}")
            string(STRIP "${line}" line)
            if(line MATCHES "^include[ \t]+(.+)$")
                file(GLOB included "${CMAKE_MATCH_1}")
                list(SORT included)
                foreach(part IN LISTS included)
                    loader_conf_dirs("${part}" more)
                    list(APPEND dirs ${more})
                endforeach()
            elseif(line MATCHES "^/")
                string(REGEX REPLACE "(.)/$" "\\1" line "${line}")
                list(APPEND dirs "${line}")
            endif()
        endforeach()
    endif()
    set(${out} ${dirs} PARENT_SCOPE)
endfunction()

set(trusted /lib /usr/lib /lib64 /usr/lib64)
if(VUROVOD_HINT_MULTIARCH)
    list(APPEND trusted /lib/${VUROVOD_HINT_MULTIARCH} /usr/lib/${VUROVOD_HINT_MULTIARCH})
endif()
set(hint "")
if(NOT dir IN_LIST trusted)
    loader_conf_dirs(/etc/ld.so.conf listed)
    if(dir IN_LIST listed)
        find_program(ldconfig ldconfig PATHS /sbin /usr/sbin)
        set(cached "")
        if(ldconfig)
            execute_process(COMMAND ${ldconfig} -p OUTPUT_VARIABLE cached ERROR_QUIET)
        endif()
        if(NOT cached MATCHES "=> ${dir}/${VUROVOD_HINT_SONAME}\n")
            string(APPEND hint "${dir} is a folder the dynamic loader knows from /etc/ld.so.conf, "
                "but its cache lists ${VUROVOD_HINT_SONAME} only after\n    sudo ldconfig\n"
                "Until then a host cannot load it (\"${VUROVOD_HINT_SONAME}: cannot open shared "
                "object file\").\n")
        endif()
    else()
        string(APPEND hint "${dir} is not a folder the dynamic loader searches. A host finds "
            "${VUROVOD_HINT_SONAME} there by its RUNPATH, linked with\n"
            "    -Wl,-rpath,${dir}\n"
            "(CMake hosts: set INSTALL_RPATH), or when run with\n"
            "    LD_LIBRARY_PATH=${dir}\n"
            "or for every host once the folder is listed in /etc/ld.so.conf.d/ and sudo ldconfig "
            "has run. The installed client, emulator and PC/SC driver find it by themselves.\n")
    endif()
endif()

if(VUROVOD_HINT_PYTHON AND VUROVOD_HINT_PYTHONDIR)
    set(python_dir "${CMAKE_INSTALL_PREFIX}/${VUROVOD_HINT_PYTHONDIR}")
    cmake_path(NORMAL_PATH python_dir)
    string(REGEX REPLACE "(.)/$" "\\1" python_dir "${python_dir}")
    execute_process(COMMAND ${VUROVOD_HINT_PYTHON} -I -c "import sys; print('\\n'.join(sys.path))"
        OUTPUT_VARIABLE python_path ERROR_QUIET)
    string(REPLACE "\n" ";" python_path "${python_path}")
    if(NOT python_dir IN_LIST python_path)
        string(APPEND hint "The Python package is in ${python_dir}, which "
            "${VUROVOD_HINT_PYTHON} does not search: run it with\n    PYTHONPATH=${python_dir}\n")
    endif()
endif()
if(hint)
    message(NOTICE "\nvurovod: ${hint}")
endif()
