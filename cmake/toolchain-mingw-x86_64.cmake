# SPDX-License-Identifier: Apache-2.0
# Cross-builds the Windows DLL and client with Debian's MinGW-w64:
#   cmake -S . -B build/win64 --toolchain cmake/toolchain-mingw-x86_64.cmake
# needs g++-mingw-w64-x86-64. toolchain-mingw-i686.cmake sets
# VUROVOD_MINGW_PROCESSOR to i686 and reads this file for the 32-bit build.
if(NOT DEFINED VUROVOD_MINGW_PROCESSOR)
    set(VUROVOD_MINGW_PROCESSOR x86_64)
endif()
set(triplet ${VUROVOD_MINGW_PROCESSOR}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VUROVOD_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# Headers and libraries come from the MinGW-w64 tree only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Trees named on CMAKE_PREFIX_PATH (an unpacked zip of this project, say) are
# searched where they are: each is a root of its own, so that find_package
# and pkg_check_modules find their files there and nothing of this machine's.
if(CMAKE_PREFIX_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()

# The compiler's runtime (libgcc, libstdc++, winpthread) is linked in, so the
# DLL and the client need no DLL beside them but the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
