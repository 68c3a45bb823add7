# SPDX-License-Identifier: Apache-2.0
# bash completion for vurovod                                  -*- shell-script -*-

_vurovod()
{
@VUROVOD_COMPLETION_START@

    case $prev in
        -p | --port)
            local ports
            ports=$(vurovod ports 2>/dev/null | sed 's/ -> .*//')
            mapfile -t COMPREPLY < <(compgen -W "$ports" -- "$cur")
            [[ ${#COMPREPLY[@]} -eq 0 ]] && _filedir
            return
            ;;
        -s | --slot)
            mapfile -t COMPREPLY < <(compgen -W "0 1 2 3" -- "$cur")
            return
            ;;
        --lang)
            mapfile -t COMPREPLY < <(compgen -W "zh en both" -- "$cur")
            return
            ;;
        --chaining)
            mapfile -t COMPREPLY < <(compgen -W "off chain envelope" -- "$cur")
            return
            ;;
        --timeout)
            mapfile -t COMPREPLY < <(compgen -W "1 5 10 30" -- "$cur")
            return
            ;;
        script)
            _filedir
            return
            ;;
        unlock)
            mapfile -t COMPREPLY < <(compgen -W "$(vurovod ports 2>/dev/null | sed 's/ -> .*//')" -- "$cur")
            [[ ${#COMPREPLY[@]} -eq 0 ]] && _filedir
            return
            ;;
        --kind)
            mapfile -t COMPREPLY < <(compgen -W "power-up power-down apdu" -- "$cur")
            return
            ;;
        trace)
            _filedir
            return
            ;;
        error)
            mapfile -t COMPREPLY < <(compgen -W "0 231 251 -2 -3 -10 -11 -12 9000 6A82" -- "$cur")
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-p --port -s --slot -v --verbose --json --lang
            --keep-going --force --timeout --kind --sw --failed --get-response --chaining
            --version -h --help" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "power-up power-down reset apdu script shell error ports unlock atr trace" -- "$cur")
} &&
    complete -F _vurovod vurovod

# ex: filetype=sh
