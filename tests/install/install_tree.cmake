# SPDX-License-Identifier: Apache-2.0
# cmake -P: installs BUILD_DIR into PREFIX and checks what landed there.
file(REMOVE_RECURSE ${PREFIX})
set(config)
if(CONFIG)
    set(config --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
# The prefix is no folder the loader searches: the install says how a host
# finds the library there.
if(NOT output MATCHES "\n    -Wl,-rpath,${PREFIX}/${LIBDIR}\n" OR
   NOT output MATCHES "\n    LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}\n")
    message(FATAL_ERROR "cmake --install did not say how to load the library from ${PREFIX}/${LIBDIR}:\n${output}")
endif()

set(expected
    ${INCLUDEDIR}/vurovod.h
    ${LIBDIR}/${LIBRARY}
    ${LIBDIR}/pkgconfig/vurovod.pc
    ${LIBDIR}/cmake/vurovod/vurovodConfig.cmake
    ${LIBDIR}/cmake/vurovod/vurovodConfigVersion.cmake
    ${LIBDIR}/cmake/vurovod/vurovodTargets.cmake
    ${BINDIR}/vurovod
    ${MANDIR}/man1/vurovod.1
    ${DATADIR}/bash-completion/completions/vurovod)
if(SIM)
    list(APPEND expected ${BINDIR}/vurovod-sim ${MANDIR}/man1/vurovod-sim.1
        ${DATADIR}/bash-completion/completions/vurovod-sim)
endif()
if(PCSC)
    list(APPEND expected ${LIBDIR}/pcsc/drivers/serial/libifdvurovod.so
        ${DATADIR}/doc/vurovod/reader.conf.d/vurovod)
endif()
foreach(file ${expected})
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# pkg-config names the installed tree in plain paths (no "lib/pkgconfig/../..").
find_program(pkg_config pkg-config)
if(pkg_config)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig
            PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
            ${pkg_config} --cflags --libs vurovod
        RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0 OR NOT flags STREQUAL "-I${PREFIX}/${INCLUDEDIR} -L${PREFIX}/${LIBDIR} -lvurovod")
        message(FATAL_ERROR "pkg-config --cflags --libs vurovod gave: ${flags}")
    endif()
endif()

# The link name and the SONAME name point at the library itself.
foreach(link ${LINKNAME} ${SONAME})
    if(NOT IS_SYMLINK ${PREFIX}/${LIBDIR}/${link})
        message(FATAL_ERROR "${LIBDIR}/${link} is not a symbolic link")
    endif()
    file(REAL_PATH ${PREFIX}/${LIBDIR}/${link} target)
    file(REAL_PATH ${PREFIX}/${LIBDIR}/${LIBRARY} library)
    if(NOT target STREQUAL library)
        message(FATAL_ERROR "${LIBDIR}/${link} points at ${target}, not at ${LIBRARY}")
    endif()
endforeach()

# The installed client finds the installed library by itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
        ${PREFIX}/${BINDIR}/vurovod error -11
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "result -11  [-11]IC卡通讯包校验和不正确  IC card packet checksum wrong\n")
    message(FATAL_ERROR "installed client: exit ${result}, said:\n${output}")
endif()
if(SIM)
    execute_process(COMMAND ${PREFIX}/${BINDIR}/vurovod-sim --help
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "installed vurovod-sim --help: exit ${result}\n${output}")
    endif()
endif()

# The installed PC/SC driver finds the installed library by itself, and the
# sample reader entry names where the driver is.
if(PCSC)
    set(driver ${PREFIX}/${LIBDIR}/pcsc/drivers/serial/libifdvurovod.so)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${driver}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(REAL_PATH ${PREFIX}/${LIBDIR}/${SONAME} library)
    if(NOT result EQUAL 0 OR NOT output MATCHES "libvurovod[^\n]*=> ${PREFIX}/${LIBDIR}/")
        message(FATAL_ERROR "installed driver does not find the installed library:\n${output}")
    endif()
    file(READ ${PREFIX}/${DATADIR}/doc/vurovod/reader.conf.d/vurovod sample)
    # (the prefix given to cmake --install, not the one the build was
    # configured for)
    if(NOT sample MATCHES "\nLIBPATH ${PREFIX}/${LIBDIR}/pcsc/drivers/serial/libifdvurovod.so\n")
        message(FATAL_ERROR "the sample reader entry does not name ${driver}:\n${sample}")
    endif()
endif()

# No program or library of the build or of the install looks for libraries in
# the folder it is run from. BUILT lists what the build made.
include(${CMAKE_CURRENT_LIST_DIR}/runpaths.cmake)
if(NOT READELF OR NOT EXISTS "${READELF}")
    message(FATAL_ERROR "readelf not found: apt-get install binutils")
endif()
file(STRINGS ${BUILT} built)
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${PREFIX}/*)
foreach(tree built installed)
    elf_runpath_problems(${READELF} "${${tree}}" problems read)
    if(problems)
        string(REPLACE ";" "\n  " problems "${problems}")
        message(FATAL_ERROR "the loader would search the current folder:\n  ${problems}")
    endif()
    if(read EQUAL 0)
        message(FATAL_ERROR "no ELF file among the ${tree} files")
    endif()
    message(STATUS "${tree}: ${read} ELF files, no RPATH or RUNPATH reaching the current folder")
endforeach()
