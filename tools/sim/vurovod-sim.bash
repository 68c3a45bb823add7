# SPDX-License-Identifier: Apache-2.0
# bash completion for vurovod-sim                              -*- shell-script -*-

_vurovod_sim()
{
@VUROVOD_COMPLETION_START@

    case $prev in
        --fault)
            mapfile -t COMPREPLY < <(compgen -W "noise second-stx nul eot bad-check lower-case
                wrong-len odd-length len0 len1 overlong flood restarts hangup= silent late=" -- "$cur")
            [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
            return
            ;;
        --card)
            mapfile -t COMPREPLY < <(compgen -W "direct t0 endless" -- "$cur")
            return
            ;;
        --control | --link | --replay)
            _filedir
            return
            ;;
        --slots | --empty | --atr | --pin | --baud | --exchanges)
            [[ $prev == --baud ]] && mapfile -t COMPREPLY < <(compgen -W "9600" -- "$cur")
            return
            ;;
    esac

    mapfile -t COMPREPLY < <(compgen -W "--slots --empty --atr --pin --card --fault --exit-on-hangup
        --baud --exchanges --log --control --link --replay --version --help" -- "$cur")
} &&
    complete -F _vurovod_sim vurovod-sim

# ex: filetype=sh
