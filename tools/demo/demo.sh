#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The reader with no hardware on the desk: starts the emulated reader, runs the
# client against it one command at a time, shows the trace and stops the
# reader again.
# usage: demo.sh PATH/TO/vurovod-sim PATH/TO/vurovod
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 PATH/TO/vurovod-sim PATH/TO/vurovod" >&2
    exit 2
fi
# Absolute paths, so that the user can go on by hand from anywhere.
absolute() {
    (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")")
}
sim=$(absolute "$1") || exit 1
client=$(absolute "$2") || exit 1

# The library appends its trace to $HOME/VUROVOD.log. The demo gives it a
# home of its own, kept after the run so the trace can be looked at.
demo_home=$(mktemp -d "${TMPDIR:-/tmp}/vurovod-demo.XXXXXX") || exit 1
HOME=$demo_home
export HOME

sim_pid=
stop_reader() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=
        echo "-- the emulated reader is stopped"
    fi
    rm -f "$demo_home/reader.out" "$demo_home/step.out"
}
trap stop_reader EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

: >"$demo_home/reader.out"
"$sim" >"$demo_home/reader.out" &
sim_pid=$!

# Its first line names the port: "reader ready on /dev/pts/N".
port=
waited=0
while [ -z "$port" ]; do
    if [ "$(wc -l <"$demo_home/reader.out")" -ge 1 ]; then
        line=$(head -n 1 "$demo_home/reader.out")
        case $line in
        "reader ready on "*) port=${line#reader ready on } ;;
        *)
            echo "demo: the emulator said \"$line\"" >&2
            exit 1
            ;;
        esac
    elif ! kill -0 "$sim_pid" 2>/dev/null || [ "$waited" -ge 100 ]; then
        echo "demo: the emulated reader did not start" >&2
        exit 1
    else
        sleep 0.1
        waited=$((waited + 1))
    fi
done

echo "== the emulated reader is on $port"
echo "== HOME is $HOME for this demo, so the library's trace goes there,"
echo "   not into your home directory"

failed=0
output=$demo_home/step.out
# step EXPECTED-EXIT-STATUS WHAT COMMAND...
step() {
    expected=$1
    what=$2
    shift 2
    echo
    echo "-- $what"
    echo "\$ vurovod --port $port $*"
    "$client" --port "$port" "$@" >"$output"
    status=$?
    cat "$output"
    if [ "$status" -ne "$expected" ]; then
        echo "demo: exit status $status, expected $expected" >&2
        failed=1
    fi
}

# The data of the last step as text: printable ASCII as it is, '.' elsewhere.
data_as_text() {
    line=$(grep '^data ' "$output")
    text=
    for pair in ${line#data }; do
        value=$((0x$pair))
        if [ "$value" -ge 32 ] && [ "$value" -lt 127 ]; then
            # shellcheck disable=SC2059 # the format is the byte's octal escape
            text=$text$(printf "\\$(printf %03o "$value")")
        else
            text=$text.
        fi
    done
    echo "   as text: $text"
}

step 0 "power up the card in slot 0; it answers with its ATR" power-up
step 0 "SELECT the master file 3F00" apdu 00 A4 00 00 02 3F 00
step 1 "SELECT a file that is not there: refused, file not found" apdu 00 A4 00 00 02 12 34
step 1 "VERIFY a wrong PIN: refused, two tries left" apdu 00 20 00 00 03 11 22 33
step 0 "VERIFY the right PIN 123456" apdu 00 20 00 00 03 12 34 56
step 0 "SELECT the elementary file 1001" apdu 00 A4 00 00 02 10 01
step 0 "READ BINARY of the file's first 20 bytes" apdu 00 B0 00 00 14
data_as_text
step 0 "power the card down" power-down

trace=$HOME/VUROVOD.log
echo
echo "-- the trace is $trace; its last entries, through cat -v"
echo "   (STX shows as ^B, ETX as ^C):"
if [ -f "$trace" ]; then
    tail -n 12 "$trace" | cat -v
else
    echo "demo: no trace was written" >&2
    failed=1
fi

echo
stop_reader
if [ "$failed" -ne 0 ]; then
    echo "demo: a step did not give the expected result" >&2
    exit 1
fi
echo "== done; remove $demo_home when you no longer need the trace"
echo
echo "== to go on by hand, start the emulated reader and use the port it names:"
echo "   $sim &"
echo "   $client --port /dev/pts/N power-up"
echo "   $client --port /dev/pts/N              (a shell: power-up, 00A4000002 3F00, help)"
echo "   (vurovod --help and vurovod-sim --help say more)"
