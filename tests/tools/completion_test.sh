#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bash completions of the client and the emulator, in a bare bash and,
# where it is installed, with the bash-completion package: each case completes
# as it should and nothing is said on stderr.
#
#   completion_test.sh BUILD_DIR
#
# The completions are the ones the build wrote, with their shared opening lines
# in place.
set -uo pipefail
build_dir=$1
package=/usr/share/bash-completion/bash_completion

# One case a line: script, function, expected completions, then the words
# (the last one being completed).
cases='vurovod-sim.bash|_vurovod_sim|--fault|vurovod-sim --fa
vurovod-sim.bash|_vurovod_sim|hangup=|vurovod-sim --fault ha
vurovod-sim.bash|_vurovod_sim|late=|vurovod-sim --fault la
vurovod-sim.bash|_vurovod_sim|/etc|vurovod-sim --control /et
vurovod.bash|_vurovod|zh|vurovod --lang z
vurovod.bash|_vurovod|--lang|vurovod --la
vurovod.bash|_vurovod|power-up power-down|vurovod -p /dev/null pow
vurovod.bash|_vurovod|apdu atr|vurovod a
vurovod.bash|_vurovod|/etc|vurovod script /et'

complete_in() { # with script function words...
    local with=$1 script=$2 function=$3
    shift 3
    bash --norc --noprofile -c '
        [ -n "$1" ] && source "$1"
        # compopt works only while bash itself completes.
        compopt() { :; }
        source "$2"
        COMP_WORDS=("${@:4}") COMP_CWORD=$(($# - 4))
        COMP_LINE="${*:4}" COMP_POINT=${#COMP_LINE}
        "$3"
        echo "${COMPREPLY[*]}"' sh "$with" "$script" "$function" "$@"
}

failed=0
run_cases() { # with
    while IFS='|' read -r file function expected words; do
        script=$build_dir/tools/sim/$file
        [ -f "$script" ] || script=$build_dir/tools/client/$file
        errors=$(mktemp)
        # shellcheck disable=SC2086
        got=$(complete_in "$1" "$script" "$function" $words 2>"$errors")
        if [ "$got" != "$expected" ] || [ -s "$errors" ]; then
            echo "FAIL (${1:-bare bash}): '$words' gave '$got', not '$expected'; stderr: $(cat "$errors")"
            failed=1
        fi
        rm -f "$errors"
    done <<<"$cases"
}

run_cases ""
if [ -f "$package" ]; then
    run_cases "$package"
else
    echo "the bash-completion package is not installed: only the bare bash was tried"
fi
exit $failed
