#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The driver's logrotate rule for the trace: logrotate -d accepts it, a
# forced rotation of a copy aimed at a scratch file renames the trace and
# leaves a new one only root may read, and the hourly job rotates a trace
# beyond 10 MB and leaves a smaller one be.
#   logrotate_test.sh RULE HOURLY-JOB
set -eu
rule=$1
job=$2
if ! command -v logrotate >/dev/null 2>&1 && [ ! -x /usr/sbin/logrotate ]; then
    echo "SKIPPED: logrotate is missing: apt-get install logrotate"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
PATH=$PATH:/usr/sbin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

grep -q '^/root/VUROVOD.log {' "$rule" || fail "the rule is not for /root/VUROVOD.log"
# A copy aimed at a scratch trace, which an ordinary user may look at too;
# logrotate reads only rules that are not writable by group or others.
sed "s|/root/VUROVOD.log|$work/VUROVOD.log|; s|create 0600 root root|create 0600 $(id -un) $(id -gn)|" \
    "$rule" >"$work/scratch"
chmod 0644 "$work/scratch"
out=$(logrotate -d -s "$work/state" "$work/scratch" 2>&1) || fail "logrotate -d: $out"
echo "$out" | grep -qi 'error' && fail "logrotate -d: $out"
rm -f "$work/state"
echo "22:00:00.000 > 02 02E100E3 03" >"$work/VUROVOD.log"
logrotate -f -s "$work/state" "$work/scratch" || fail "the forced rotation failed"
[ -s "$work/VUROVOD.log.1" ] || fail "the trace was not renamed"
[ -f "$work/VUROVOD.log" ] || fail "no new trace was created"
[ "$(stat -c %a "$work/VUROVOD.log")" = 600 ] || fail "the new trace is not 0600"
echo "logrotate rule: ok"

# The hourly job, aimed at the scratch rule, with a state file of its own.
rm -f "$work/VUROVOD.log"*
sed "s|/var/lib/logrotate/libifdvurovod.status|$work/hourly.state|; s|/usr/sbin/logrotate|$(command -v logrotate)|g" \
    "$job" | sed "s|[^ ]*logrotate.d/libifdvurovod|$work/scratch|g" >"$work/hourly"
grep -q "$work/scratch" "$work/hourly" || fail "the hourly job names no rule: $(cat "$job")"
echo "22:00:00.000 > 02 02E100E3 03" >"$work/VUROVOD.log"
sh "$work/hourly" || fail "the hourly job failed"
[ ! -e "$work/VUROVOD.log.1" ] || fail "the hourly job rotated a trace under 10 MB"
head -c 11000000 /dev/zero | tr '\0' x >>"$work/VUROVOD.log"
sh "$work/hourly" || fail "the hourly job failed"
[ -s "$work/VUROVOD.log.1" ] || fail "the hourly job left a trace beyond 10 MB"
echo "hourly job: ok"
