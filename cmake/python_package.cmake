# SPDX-License-Identifier: Apache-2.0
# The Python package of bindings/python, from this build:
#   cmake --build BUILD --target python_wheel
# writes BUILD/python/dist/vurovod-VERSION-py3-none-TAG.whl, the wheel that
# carries this build's library (on Linux manylinux_2_N_x86_64 or
# linux_x86_64, as the library's needs allow; win_amd64 or win32 in a MinGW
# build). On Linux the package's modules are installed as well (component
# python, the Debian package python3-vurovod), for the system's Python: they
# load the library installed beside them through the system's loader.
set(VUROVOD_PYTHON_SOURCE ${PROJECT_SOURCE_DIR}/bindings/python)
if(NOT EXISTS ${VUROVOD_PYTHON})
    message(STATUS "Python package left out: no ${VUROVOD_PYTHON} (-DVUROVOD_PYTHON=...)")
    return()
endif()

# The backend runs from the source tree and leaves no bytecode there.
set(backend ${VUROVOD_PYTHON} -B ${VUROVOD_PYTHON_SOURCE}/build_backend.py)
set(wheel_dir ${PROJECT_BINARY_DIR}/python/dist)
add_custom_target(python_wheel
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${wheel_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${wheel_dir}
    COMMAND ${backend} build_wheel_of ${wheel_dir} $<TARGET_FILE:vurovod>
    DEPENDS vurovod
    COMMENT "The wheel that carries $<TARGET_FILE_NAME:vurovod>, in ${wheel_dir}"
    VERBATIM)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()
# Where the system's Python finds packages: Debian's own folder under /usr;
# under another prefix the interpreter's folder for that prefix (Debian's
# python3 reads /usr/local/lib/python3.X/dist-packages).
if(NOT DEFINED VUROVOD_PYTHON_INSTALL_DIR)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND EXISTS /usr/lib/python3/dist-packages)
        set(python_dir lib/python3/dist-packages)
    else()
        execute_process(COMMAND ${VUROVOD_PYTHON} -c
            "import sys; v = 'python%d.%d' % sys.version_info[:2]; d = '/usr/local/lib/' + v + '/dist-packages'; print('lib/' + v + ('/dist-packages' if d in sys.path else '/site-packages'))"
            OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${VUROVOD_PYTHON} does not say its version")
        endif()
    endif()
    set(VUROVOD_PYTHON_INSTALL_DIR ${python_dir} CACHE STRING
        "Where the Python package is installed, below the prefix")
endif()

# The modules and the typing marker as the source tree has them, and the
# distribution's metadata as the backend writes it (pip list shows it; with
# no RECORD, pip leaves the package to the tool that installed it).
file(GLOB modules CONFIGURE_DEPENDS ${VUROVOD_PYTHON_SOURCE}/vurovod/*.py)
set(metadata_dir ${PROJECT_BINARY_DIR}/python/metadata)
set(dist_info ${metadata_dir}/vurovod-${PROJECT_VERSION}.dist-info)
add_custom_command(OUTPUT ${dist_info}/METADATA
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${metadata_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${metadata_dir}
    COMMAND ${backend} prepare_metadata_for_build_wheel ${metadata_dir}
    DEPENDS ${VUROVOD_PYTHON_SOURCE}/build_backend.py ${VUROVOD_PYTHON_SOURCE}/pyproject.toml
            ${VUROVOD_PYTHON_SOURCE}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
add_custom_target(python_metadata ALL DEPENDS ${dist_info}/METADATA)
install(FILES ${modules} ${VUROVOD_PYTHON_SOURCE}/vurovod/py.typed
    DESTINATION ${VUROVOD_PYTHON_INSTALL_DIR}/vurovod COMPONENT python)
# (the licence is the project's copyright file, which the Debian package has
# in /usr/share/doc)
install(DIRECTORY ${dist_info} DESTINATION ${VUROVOD_PYTHON_INSTALL_DIR} COMPONENT python
    PATTERN LICENSE EXCLUDE)
