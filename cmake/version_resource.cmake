# SPDX-License-Identifier: Apache-2.0
# vurovod_version_resource(TARGET FILENAME DESCRIPTION) gives a Windows binary
# a version resource: Explorer's file properties then show the description,
# and the project's version as file and product version. Does nothing on
# other platforms. MinGW builds have the resource compiler (windres) enabled
# by CMake's platform files.
include_guard(GLOBAL)

function(vurovod_version_resource target filename description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(VUROVOD_RC_FILETYPE VFT_DLL)
    else()
        set(VUROVOD_RC_FILETYPE VFT_APP)
    endif()
    # FILEVERSION holds four numbers; a part that project() leaves out is 0.
    set(numbers "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number "${vurovod_VERSION_${part}}")
        if(number STREQUAL "")
            set(number 0)
        endif()
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "," VUROVOD_RC_NUMBERS)
    set(VUROVOD_RC_VERSION "${vurovod_VERSION}")
    set(VUROVOD_RC_FILENAME "${filename}")
    get_filename_component(VUROVOD_RC_INTERNAL_NAME "${filename}" NAME_WE)
    set(VUROVOD_RC_DESCRIPTION "${description}")
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
endfunction()
