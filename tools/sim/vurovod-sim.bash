# SPDX-License-Identifier: Apache-2.0
# bash completion for vurovod-sim                              -*- shell-script -*-

_vurovod_sim()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        # Without the bash-completion package: plain words, plain file names.
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        declare -F _filedir >/dev/null || _filedir() { COMPREPLY=($(compgen -f -- "$cur")); }
    fi

    case $prev in
        --fault)
            COMPREPLY=($(compgen -W "noise second-stx nul eot bad-check lower-case
                wrong-len odd-length len0 len1 overlong flood restarts hangup= silent" -- "$cur"))
            [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
            return
            ;;
        --control | --link)
            _filedir
            return
            ;;
        --slots | --empty | --atr | --pin | --baud | --exchanges)
            [[ $prev == --baud ]] && COMPREPLY=($(compgen -W "9600" -- "$cur"))
            return
            ;;
    esac

    COMPREPLY=($(compgen -W "--slots --empty --atr --pin --fault --exit-on-hangup
        --baud --exchanges --log --control --link --version --help" -- "$cur"))
} &&
    complete -F _vurovod_sim vurovod-sim

# ex: filetype=sh
