# SPDX-License-Identifier: Apache-2.0
# Installs the header, the shared library, the programs, a pkg-config file and
# a CMake package, so that a host project can use either
#   find_package(vurovod) ... target_link_libraries(app PRIVATE vurovod::vurovod)
# or
#   pkg-config --cflags --libs vurovod
#
# Every rule names its component, the way Debian splits a library (see
# cmake/debian_package.cmake): lib (the shared library under its SONAME), dev
# (header, link name, import libraries, pkg-config file, CMake package), tools
# (client, emulator, manual pages, completion) and pcsc (the PC/SC driver).
include(CMakePackageConfigHelpers)

set(VUROVOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vurovod)

install(TARGETS vurovod EXPORT vurovodTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The installed client finds the library beside it, wherever the tree is put.
if(TARGET vurovod-client AND APPLE)
    set_target_properties(vurovod-client PROPERTIES
        INSTALL_RPATH "@loader_path/../${CMAKE_INSTALL_LIBDIR}")
endif()
foreach(program vurovod-client vurovod-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    endif()
endforeach()
if(TARGET vurovod-client AND UNIX AND NOT APPLE)
    include(${CMAKE_CURRENT_LIST_DIR}/runpath.cmake)
    vurovod_install_runpath(vurovod-client ${CMAKE_INSTALL_BINDIR}
        "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}" tools)
endif()

install(EXPORT vurovodTargets
    NAMESPACE vurovod::
    DESTINATION ${VUROVOD_CMAKE_DIR}
    COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vurovodConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/vurovodConfig.cmake
    INSTALL_DESTINATION ${VUROVOD_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vurovodConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/vurovodConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/vurovodConfigVersion.cmake
    DESTINATION ${VUROVOD_CMAKE_DIR}
    COMPONENT dev)

# The pkg-config file names the prefix the tree is installed under, decided
# only when it is installed (cmake --install --prefix, cpack's /usr), so that
# pkg-config gives plain paths such as -I/usr/local/include. On Windows the
# tree is a zip unpacked anywhere: its prefix is found from the file's own
# folder (${pcfiledir}, which pkg-config and pkgconf set).
set(VUROVOD_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
function(vurovod_pkgconfig_path variable dir)
    if(IS_ABSOLUTE "${dir}")
        set(${variable} "${dir}" PARENT_SCOPE)
    else()
        set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
set(VUROVOD_PC_PREFIX "@VUROVOD_INSTALL_PREFIX@")
if(WIN32 AND NOT IS_ABSOLUTE "${VUROVOD_PKGCONFIG_DIR}")
    file(RELATIVE_PATH pc_to_prefix /${VUROVOD_PKGCONFIG_DIR} /)
    set(VUROVOD_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
endif()
vurovod_pkgconfig_path(VUROVOD_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
vurovod_pkgconfig_path(VUROVOD_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(pc_template ${CMAKE_CURRENT_BINARY_DIR}/vurovod.pc.template)
set(pc_installed ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig-install/vurovod.pc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vurovod.pc.in ${pc_template} @ONLY)
install(CODE "
    file(READ \"${pc_template}\" pc)
    string(REPLACE \"@VUROVOD_INSTALL_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
    file(WRITE \"${pc_installed}\" \"\${pc}\")"
    COMPONENT dev)
install(FILES ${pc_installed} DESTINATION ${VUROVOD_PKGCONFIG_DIR} COMPONENT dev)
