# SPDX-License-Identifier: Apache-2.0
# Debian packages, split as Debian splits a library. In a build configured for
# /usr (cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr)
#   cd build && cpack -G DEB
# gives, from the install components of cmake/install.cmake:
#   libvurovod0     lib    the shared library under its SONAME
#   libvurovod-dev  dev    header, link name, vurovod.pc, CMake package
#   vurovod-tools   tools  the client, the emulator, their manual pages and completion
#   libifdvurovod   pcsc   the PC/SC driver, its reader.conf.d sample, and the
#                          logrotate rule and hourly job for the trace under pcscd
#   python3-vurovod python the Python package for Debian's python3 (all
#                          architectures: it loads libvurovod.so.0 of libvurovod0)
# dpkg-shlibdeps reads each package's dependencies off its binaries; the
# packages that link the library depend on libvurovod0 of the same version.
#
# What lintian reports on the packages, and why it stays:
#   missing-systemd-timer-for-cron-script (libifdvurovod, etc/cron.hourly;
#     warning): the trace's hourly rotation is a cron job; a systemd timer
#     would need maintainer scripts of its own to be enabled and stopped, and
#     the driver's README says how to run the rule hourly without cron.

set(VUROVOD_DEB_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(VUROVOD_DEB_LIB_PACKAGE libvurovod${PROJECT_VERSION_MAJOR})

# A package for each component this build installs (the driver needs
# libpcsclite, the Python package python3).
set(components lib dev tools pcsc python)
set(names ${VUROVOD_DEB_LIB_PACKAGE} libvurovod-dev vurovod-tools libifdvurovod python3-vurovod)
get_cmake_property(installed_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
# Every package carries the project's copyright and changelog in
# /usr/share/doc/<package>/, as Debian policy asks.
foreach(component name IN ZIP_LISTS components names)
    if(NOT component IN_LIST installed_components)
        continue()
    endif()
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    install(FILES ${VUROVOD_DEB_DIR}/copyright ${VUROVOD_DEB_DIR}/changelog
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name}
        COMPONENT ${component}
        EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vurovod)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vurovod developers")
set(CPACK_PACKAGE_CONTACT "${VUROVOD_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VUROVOD_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library's package gets a shlibs file, so that programs built against it
# depend on it (>= this version). It is written here rather than by CPack,
# which would look for a SONAME in every shared object of every package: the
# PC/SC driver is a module that pcscd loads by its path, and has none.
get_target_property(soversion vurovod SOVERSION)
set(VUROVOD_DEB_SHLIBS ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs)
file(WRITE ${VUROVOD_DEB_SHLIBS}
    "libvurovod ${soversion} ${VUROVOD_DEB_LIB_PACKAGE} (>= ${PROJECT_VERSION})\n")
# The component dependencies below become Depends on the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# CPackDeb puts any summary but its own default before each package's
# description; every package here has a first line of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# dpkg-shlibdeps finds the library that the tools and the driver link in the
# build tree; the Depends on the library's package comes from the component
# dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
# The pre-build step gzips the manual pages and the changelogs, and takes out
# the RUNPATH that the relocatable install tree needs (the packages' library is
# on the system path).
set(CPACK_PRE_BUILD_SCRIPTS ${VUROVOD_DEB_DIR}/pre_build.cmake)
# It also refuses a build configured for another prefix: the library's folder
# (lib/<triplet> under /usr alone) and those of the driver's logrotate rule
# and hourly job follow the prefix the build was configured for.
set(CPACK_VUROVOD_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${VUROVOD_DEB_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "driver library for a serial contact smart-card reader
libvurovod powers up and down the cards of a contact smart-card reader on a
serial port and exchanges ISO/IEC 7816-4 APDUs with them, through four C
functions. It writes a trace of every exchange, with PIN data starred, to
VUROVOD.log in the home directory of the user.")
# The ldconfig trigger, as Debian's libraries have it, and the shlibs file.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${VUROVOD_DEB_DIR}/triggers ${VUROVOD_DEB_SHLIBS})
# CPackDeb gives any package with a library in /usr/lib a postinst and a
# postrm that run a plain ldconfig, which dpkg --root runs on the host's own
# cache; the post-build step takes both out of the library's package, so that
# the trigger alone updates the cache of the system the package goes to.
set(CPACK_POST_BUILD_SCRIPTS ${VUROVOD_DEB_DIR}/post_build.cmake)
set(CPACK_VUROVOD_LIB_PACKAGE ${VUROVOD_DEB_LIB_PACKAGE})

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvurovod-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "driver library for a serial smart-card reader - development files
libvurovod powers up and down the cards of a contact smart-card reader on a
serial port and exchanges ISO/IEC 7816-4 APDUs with them, through four C
functions.

This package holds the header, the link name, the pkg-config file and the
CMake package (find_package(vurovod)).")
set(CPACK_COMPONENT_DEV_DEPENDS lib)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vurovod-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "client and reader emulator for the vurovod smart-card reader
vurovod sends card commands to a contact smart-card reader on a serial port
through libvurovod, from the command line or from a script, and explains
the status words and result codes. vurovod-sim emulates the reader and its
cards on a pseudo-terminal, for testing hosts without hardware.")
set(CPACK_COMPONENT_TOOLS_DEPENDS lib)

set(CPACK_DEBIAN_PCSC_PACKAGE_NAME libifdvurovod)
set(CPACK_DEBIAN_PCSC_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PCSC_DESCRIPTION "PC/SC driver for the vurovod serial smart-card reader
An IFD handler for pcsc-lite: pcscd drives the vurovod contact smart-card
reader on a serial port through libvurovod, so that every PC/SC program can
use its cards. The reader is configured in /etc/reader.conf.d; a sample is in
/usr/share/doc/vurovod/reader.conf.d.")
set(CPACK_COMPONENT_PCSC_DEPENDS lib)
set(CPACK_DEBIAN_PCSC_PACKAGE_ENHANCES pcscd)
# The driver's logrotate rule and its hourly job are the administrator's to
# change: conffiles.
if(pcsc IN_LIST CPACK_COMPONENTS_ALL)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/pcsc/conffiles
         "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/libifdvurovod\n"
         "${CMAKE_INSTALL_FULL_SYSCONFDIR}/cron.hourly/libifdvurovod\n")
    set(CPACK_DEBIAN_PCSC_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/pcsc/conffiles)
endif()

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vurovod)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_COMPONENT_PYTHON_DEPENDS lib)
# Byte-compiled at install and cleaned at removal, as dh_python3 does.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${VUROVOD_DEB_DIR}/python/postinst
    ${VUROVOD_DEB_DIR}/python/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python package for the vurovod serial smart-card reader
The vurovod module drives the contact smart-card reader on a serial port from
Python 3 through libvurovod: power a card up and down, exchange ISO/IEC 7816-4
APDUs, and read the result codes, status words and their texts as Python
values and exceptions.")

include(CPack)
