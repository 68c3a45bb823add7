# SPDX-License-Identifier: Apache-2.0
# cmake -P: configures, builds and runs the consumer against the tree in
# PREFIX, finding it by ROUTE (find_package or pkg-config). SYSROOT, when
# given, is a root the packages were installed into (dpkg --root): the .pc
# file names /usr, and pkg-config puts the root in front of its paths.
file(REMOVE_RECURSE ${WORK})
set(sysroot)
if(SYSROOT)
    set(sysroot PKG_CONFIG_SYSROOT_DIR=${SYSROOT} PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
        PKG_CONFIG_ALLOW_SYSTEM_LIBS=1)
endif()

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    message(STATUS "${what}: ok\n${output}")
endfunction()

# Only the installed tree may be found: no package registry, and the
# pkg-config search path names the installed tree alone.
run("configure" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig ${sysroot}
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG}
    -DROUTE=${ROUTE}
    -DVUROVOD_VERSION=${VERSION}
    -DVUROVOD_PREFIX=${PREFIX})
run("build" ${CMAKE_COMMAND} --build ${WORK})
run("run" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${WORK}/consumer)
