# SPDX-License-Identifier: Apache-2.0
# The RUNPATH of an installed program or module that loads the shared library.
#
# Left to itself, CMake links such a target with the build tree's RUNPATH and
# rewrites it when installing; to keep room for the rewrite it ends the build
# tree's RUNPATH with an empty entry (".../src:"), and the dynamic loader takes
# an empty entry for the current directory: run from a folder that holds a
# libvurovod.so.0, the program would load that one. So the target is linked
# with the library's folder alone (spelt with "/." steps where the installed
# RUNPATH is longer, to leave room for it), and the installed copy gets its own
# RUNPATH from an install step of its own, run right after the target's.
#
#   vurovod_install_runpath(TARGET DESTINATION RUNPATH COMPONENT)
# DESTINATION is the folder the target is installed to, as given to
# install(TARGETS); RUNPATH the installed copy's, e.g. $ORIGIN/../lib.
include_guard(GLOBAL)

function(vurovod_install_runpath target destination runpath component)
    # The folder of the library; the one of its configuration is never shorter.
    get_target_property(library_dir vurovod BINARY_DIR)
    string(LENGTH "${library_dir}" length)
    string(LENGTH "${runpath}" needed)
    set(steps "")
    if(length LESS needed)
        math(EXPR count "(${needed} - ${length} + 1) / 2")
        string(REPEAT "/." ${count} steps)
    endif()
    set_target_properties(${target} PROPERTIES
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$<TARGET_FILE_DIR:vurovod>${steps}")
    if(IS_ABSOLUTE "${destination}")
        set(installed "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>")
    else()
        set(installed
            "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
    endif()
    install(CODE "file(RPATH_SET FILE \"${installed}\" NEW_RPATH \"${runpath}\")"
        COMPONENT ${component})
endfunction()
