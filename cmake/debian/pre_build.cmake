# SPDX-License-Identifier: Apache-2.0
# Run by cpack -G DEB on the installed files, before they are packed: Debian
# keeps manual pages and changelogs gzipped, and finds the library on its own
# path, so the RUNPATH that lets an install tree be moved comes out of the
# programs and the driver.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_VUROVOD_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
    message(FATAL_ERROR "this build is for ${CPACK_VUROVOD_INSTALL_PREFIX}: configure it with "
                        "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} to make Debian packages")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
set(pages ${files})
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$|/share/doc/[^/]+/changelog$")
foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip ${page} failed")
    endif()
endforeach()
set(binaries ${files})
list(FILTER binaries INCLUDE REGEX "/bin/[^/]+$|/pcsc/drivers/.+\\.so$")
foreach(binary IN LISTS binaries)
    if(NOT IS_SYMLINK ${binary})
        file(RPATH_REMOVE FILE ${binary})
    endif()
endforeach()
