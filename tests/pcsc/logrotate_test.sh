#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The driver's logrotate rule for the trace: logrotate -d accepts it, and a
# forced rotation of a copy aimed at a scratch file renames the trace and
# leaves a new one only root may read.
#   logrotate_test.sh RULE
set -eu
rule=$1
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

# logrotate reads only rules that are not writable by group or others.
cp "$rule" "$work/rule"
chmod 0644 "$work/rule"
out=$(logrotate -d -s "$work/state" "$work/rule" 2>&1) || fail "logrotate -d: $out"
echo "$out" | grep -qi 'error' && fail "logrotate -d: $out"
echo "$out" | grep -q '/root/VUROVOD.log' || fail "the rule is not for /root/VUROVOD.log: $out"

sed "s|/root/VUROVOD.log|$work/VUROVOD.log|; s|create 0600 root root|create 0600 $(id -un) $(id -gn)|" \
    "$rule" >"$work/scratch"
chmod 0644 "$work/scratch"
echo "22:00:00.000 > 02 02E100E3 03" >"$work/VUROVOD.log"
logrotate -f -s "$work/state" "$work/scratch" || fail "the forced rotation failed"
[ -s "$work/VUROVOD.log.1" ] || fail "the trace was not renamed"
[ -f "$work/VUROVOD.log" ] || fail "no new trace was created"
[ "$(stat -c %a "$work/VUROVOD.log")" = 600 ] || fail "the new trace is not 0600"
echo "logrotate rule: ok"
