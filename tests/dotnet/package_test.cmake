# SPDX-License-Identifier: Apache-2.0
# The NuGet package holds the .nuspec, the assembly and each runtime's native
# library where NuGet looks for it: the one the build wrote (linux-x64), and
# one packed here with the Windows DLLs of the cross builds.

# The entries of a zip, sorted.
function(entries zip out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${zip} cannot be read as a zip")
    endif()
    string(REGEX REPLACE "\n$" "" listing "${listing}")
    string(REPLACE "\n" ";" listing "${listing}")
    list(FILTER listing EXCLUDE REGEX "/$")
    list(SORT listing)
    set(${out} "${listing}" PARENT_SCOPE)
endfunction()

function(expect zip wanted)
    entries(${zip} got)
    list(SORT wanted)
    if(NOT got STREQUAL wanted)
        message(FATAL_ERROR "${zip} holds\n  ${got}\nnot\n  ${wanted}")
    endif()
    message(STATUS "${zip}: ${got}")
endfunction()

set(common "[Content_Types].xml" LICENSE README.md Vurovod.nuspec lib/net45/Vurovod.dll)
expect(${BUILT} "${common};runtimes/linux-x64/native/libvurovod.so")

set(full ${WORK}/Vurovod.${VERSION}.nupkg)
execute_process(COMMAND ${CMAKE_COMMAND} -DNUSPEC=${NUSPEC} -DASSEMBLY=${ASSEMBLY} -DREADME=${README}
                        -DLICENSE=${LICENSE} -DLINUX_X64=${LINUX_X64} -DWIN_X64=${WIN_X64} -DWIN_X86=${WIN_X86}
                        -DWORK=${WORK}/staging -DOUTPUT=${full} -P ${PACK} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pack.cmake failed")
endif()
expect(${full} "${common};runtimes/linux-x64/native/libvurovod.so;runtimes/win-x64/native/vurovod.dll;runtimes/win-x86/native/vurovod.dll")

# Each library is the one given, byte for byte, and the .nuspec names this version.
file(REMOVE_RECURSE ${WORK}/unpacked)
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${full} WORKING_DIRECTORY ${WORK}/unpacked)
foreach(pair "linux-x64/native/libvurovod.so=${LINUX_X64}" "win-x64/native/vurovod.dll=${WIN_X64}"
             "win-x86/native/vurovod.dll=${WIN_X86}")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 entry)
    list(GET pair 1 given)
    file(SHA256 ${WORK}/unpacked/runtimes/${entry} packed_hash)
    file(SHA256 ${given} given_hash)
    if(NOT packed_hash STREQUAL given_hash)
        message(FATAL_ERROR "runtimes/${entry} is not ${given}")
    endif()
endforeach()
file(READ ${WORK}/unpacked/Vurovod.nuspec nuspec)
if(NOT nuspec MATCHES "<id>Vurovod</id>" OR NOT nuspec MATCHES "<version>${VERSION}</version>")
    message(FATAL_ERROR "the .nuspec does not name Vurovod ${VERSION}:\n${nuspec}")
endif()
