#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzes the library for a while: configures the fuzz preset's clang build
# (VUROVOD_FUZZ=ON, once), builds the fuzz targets and runs each one, all at the same time, for
# SECONDS on a scratch copy of its seed corpus. Exits non-zero on any finding;
# the input that caused it is kept under BUILD/artifacts/TARGET/.
#
#   fuzz/run.sh [-B BUILD] [--no-build] [--fork JOBS] [--runs RUNS] SECONDS [TARGET...]
#
# BUILD defaults to build/fuzz; TARGET is power_up, card_command, error_info,
# pty_line or telnet, or pcsc_transmit when the PC/SC driver is built (all of them when
# none is named). SECONDS 0 only builds. --fork runs each target in JOBS
# processes at once (libFuzzer's -fork); --runs stops a target after RUNS
# executions in all, or at SECONDS, whichever comes first.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
do_build=1
fork=0
runs=-1
usage="usage: $0 [-B BUILD] [--no-build] [--fork JOBS] [--runs RUNS] SECONDS [TARGET...]"
while [ $# -gt 0 ]; do
    case "$1" in
    -B) build="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --fork) fork="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) break ;;
    esac
done
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || ! [[ "$fork" =~ ^[0-9]+$ ]] ||
    ! [[ "$runs" =~ ^(-1|[0-9]+)$ ]]; then
    echo "$usage" >&2
    exit 2
fi
build="$(realpath -m "$build")"
seconds="$1"
shift
targets=("$@")
if [ "$do_build" = 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        (cd "$root" && cmake --preset fuzz -B "$build" -DVUROVOD_WERROR=ON)
    fi
    cmake --build "$build" --target fuzz_targets --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi
[ "$seconds" -gt 0 ] || exit 0
if [ ${#targets[@]} -eq 0 ]; then
    targets=(power_up card_command error_info pty_line telnet)
    [ ! -x "$build/fuzz/fuzz_pcsc_transmit" ] || targets+=(pcsc_transmit)
fi

# Inputs stay small: a reply longer than the receive buffer is already among
# the seeds, and every byte past the script costs the reader's full retries.
max_len() {
    case "$1" in
    error_info) echo 448 ;;
    *) echo 2048 ;;
    esac
}

scratch="$(mktemp -d "${TMPDIR:-/tmp}/vurovod-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/logs"
pids=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/fuzz_$target"
    if [ ! -x "$binary" ]; then
        echo "$target: $binary is missing; build first" >&2
        exit 2
    fi
    mkdir -p "$scratch/$target/corpus" "$scratch/$target/tmp" "$build/artifacts/$target"
    cp "$root/fuzz/corpus/$target/"* "$scratch/$target/corpus/"
    # The targets point HOME at a scratch directory of their own, inside TMPDIR.
    TMPDIR="$scratch/$target/tmp" "$binary" -max_total_time="$seconds" -runs="$runs" \
        -fork="$fork" -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/reply.dict" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target/" \
        "$scratch/$target/corpus" >"$build/logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    log="$build/logs/$target.log"
    status=0
    wait "${pids[$i]}" || status=$?
    # One process prints its final count; with --fork the last progress line
    # of the parent has the count of all jobs.
    if [ "$fork" -gt 0 ]; then
        done_runs="$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$log" | tail -n 1)"
    else
        done_runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    fi
    took="$(sed -n -e 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' \
        -e 's/^INFO: exiting: .* time: \([0-9]*\)s.*/\1/p' "$log" | tail -n 1)"
    if [ "$status" -eq 0 ]; then
        echo "$target: ${done_runs:-?} executions in ${took:-$seconds} s, no finding"
    else
        failed=1
        echo "$target: FINDING (exit $status) after ${done_runs:-?} executions; log $log" >&2
        grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" >&2 || tail -n 40 "$log" >&2
    fi
done
exit "$failed"
