# SPDX-License-Identifier: Apache-2.0
# The opening lines of each of the project's bash completion functions, put in
# place of @VUROVOD_COMPLETION_START@ by vurovod_bash_completion(): the words
# and the word being completed, from the bash-completion package where it is
# installed.
    # shellcheck disable=SC2034 # _init_completion sets all four; cur and prev are read
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        # Without the bash-completion package: plain words, plain file names.
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        declare -F _filedir >/dev/null || _filedir() { mapfile -t COMPREPLY < <(compgen -f -- "$cur"); }
    fi
