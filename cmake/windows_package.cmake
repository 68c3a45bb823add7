# SPDX-License-Identifier: Apache-2.0
# One zip per architecture for Windows developers. In a MinGW build tree
#   cmake -S . -B build/win64 --toolchain cmake/toolchain-mingw-x86_64.cmake
#   cmake --build build/win64 && (cd build/win64 && cpack)
# gives vurovod-VERSION-win64.zip (win32 from the i686 toolchain): the DLL and
# the client in bin/, vurovod.lib, libvurovod.dll.a and vurovod.def in lib/,
# the header in include/, README.txt with how to load and call the DLL, and
# LICENSE.txt.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(VUROVOD_WINDOWS_NAME win32)
    set(VUROVOD_WINDOWS_BITS 32)
else()
    set(VUROVOD_WINDOWS_NAME win64)
    set(VUROVOD_WINDOWS_BITS 64)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-README.txt.in
               ${CMAKE_CURRENT_BINARY_DIR}/windows-README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows-README.txt DESTINATION . RENAME README.txt)
# The licence travels with every copy of the DLL.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vurovod)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME vurovod-${PROJECT_VERSION}-${VUROVOD_WINDOWS_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
include(CPack)
