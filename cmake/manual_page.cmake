# SPDX-License-Identifier: Apache-2.0
# vurovod_manual_page(PAGE) writes the manual page PAGE of the current source
# folder into the build folder with the project's version in its .TH line
# (@PROJECT_VERSION@), and installs that copy into section 1.
function(vurovod_manual_page page)
    configure_file(${page} ${CMAKE_CURRENT_BINARY_DIR}/${page} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT tools)
endfunction()
