# SPDX-License-Identifier: Apache-2.0
# Writes the NuGet package, a zip with its .nuspec at the top:
#   cmake -DNUSPEC=<file> -DASSEMBLY=<Vurovod.dll> -DREADME=<file> -DLICENSE=<file>
#         -DLINUX_X64=<libvurovod.so> [-DWIN_X64=<vurovod.dll>] [-DWIN_X86=<vurovod.dll>]
#         -DWORK=<folder> -DOUTPUT=<file.nupkg> -P pack.cmake
# The native libraries go where NuGet looks for each runtime:
# runtimes/<rid>/native/. A runtime whose library is not given is left out,
# and said so.
foreach(variable NUSPEC ASSEMBLY README LICENSE LINUX_X64 WORK OUTPUT)
    if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
        message(FATAL_ERROR "pack.cmake wants -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/lib/net45)
file(COPY_FILE ${NUSPEC} ${WORK}/Vurovod.nuspec)
file(COPY_FILE ${ASSEMBLY} ${WORK}/lib/net45/Vurovod.dll)
file(COPY_FILE ${README} ${WORK}/README.md)
file(COPY_FILE ${LICENSE} ${WORK}/LICENSE)
set(entries Vurovod.nuspec README.md LICENSE lib)
foreach(runtime linux-x64 win-x64 win-x86)
    string(TOUPPER "${runtime}" variable)
    string(REPLACE "-" "_" variable "${variable}")
    if(runtime STREQUAL "linux-x64")
        set(name libvurovod.so)
    else()
        set(name vurovod.dll)
    endif()
    if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
        message(STATUS "The package has no library for ${runtime}: give -D${variable}=<${name}>")
        continue()
    endif()
    file(MAKE_DIRECTORY ${WORK}/runtimes/${runtime}/native)
    file(COPY_FILE ${${variable}} ${WORK}/runtimes/${runtime}/native/${name})
endforeach()
list(APPEND entries runtimes)
# The part types that the Open Packaging Conventions want listed.
file(WRITE "${WORK}/[Content_Types].xml" [[<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
  <Default Extension="md" ContentType="application/octet" />
  <Default Extension="xml" ContentType="application/octet" />
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Override PartName="/LICENSE" ContentType="application/octet" />
</Types>
]])
list(APPEND entries "[Content_Types].xml")
get_filename_component(output ${OUTPUT} ABSOLUTE)
file(REMOVE ${output})
# One fixed time for every entry, so that the same files give the same package.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${output} --format=zip --mtime=1980-01-02 ${entries}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pack.cmake: the zip could not be written")
endif()
