# SPDX-License-Identifier: Apache-2.0
# vurovod_bash_completion(SCRIPT COMMAND) writes the bash completion SCRIPT of
# the current source folder into the build folder, with the opening lines all
# the project's completions share (cmake/completion_start.bash) in place of
# @VUROVOD_COMPLETION_START@, and installs that copy as the completion of
# COMMAND.
function(vurovod_bash_completion script command)
    set(start_file ${PROJECT_SOURCE_DIR}/cmake/completion_start.bash)
    file(READ ${start_file} start)
    # Only the lines that go into the function: not the file's own comments.
    string(REGEX REPLACE "^(#[^\n]*\n)+" "" start "${start}")
    string(REGEX REPLACE "\n$" "" VUROVOD_COMPLETION_START "${start}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${start_file})
    configure_file(${script} ${CMAKE_CURRENT_BINARY_DIR}/${script} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${script}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${command} COMPONENT tools)
endfunction()
