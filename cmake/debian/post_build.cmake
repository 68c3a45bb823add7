# SPDX-License-Identifier: Apache-2.0
# Run by cpack -G DEB on the packages it made: the library's package loses the
# postinst and postrm that CPackDeb writes for it (each a plain ldconfig) and
# keeps its ldconfig trigger, which updates the cache of the system it is
# installed into, also under dpkg --root.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${deb} NAME)
    if(NOT name MATCHES "^${CPACK_VUROVOD_LIB_PACKAGE}_.*\\.deb$")
        continue()
    endif()
    find_program(dpkg_deb dpkg-deb)
    if(NOT dpkg_deb)
        message(FATAL_ERROR "the library's Debian package is finished with dpkg-deb (apt-get install dpkg)")
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/repack)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND ${dpkg_deb} --raw-extract ${deb} ${tree} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --raw-extract ${deb} failed")
    endif()
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip --build ${tree} ${deb}
        RESULT_VARIABLE result OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${deb} failed")
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
