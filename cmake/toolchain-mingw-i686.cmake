# SPDX-License-Identifier: Apache-2.0
# Cross-builds the 32-bit Windows DLL and client with Debian's MinGW-w64:
#   cmake -S . -B build/win32 --toolchain cmake/toolchain-mingw-i686.cmake
# needs g++-mingw-w64-i686.
set(VUROVOD_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-x86_64.cmake)
