#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The driver's logrotate rule for the trace: it is for root's trace, logrotate
# -d accepts it, and a forced rotation renames the trace and leaves a new one
# only its owner may read.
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

# The rule is for root's trace, as pcscd runs as root. Both checks run on a
# copy aimed at a scratch file and owned by whoever runs the test, so that
# neither needs root nor looks at the machine's /root.
grep -qx '/root/VUROVOD.log {' "$rule" || fail "the rule is not for /root/VUROVOD.log"
grep -qx ' *create 0600 root root' "$rule" || fail "the rule does not create a file root's alone"
# logrotate reads only rules that are not writable by group or others.
sed "s|/root/VUROVOD.log|$work/VUROVOD.log|; s|create 0600 root root|create 0600 $(id -un) $(id -gn)|" \
    "$rule" >"$work/scratch"
chmod 0644 "$work/scratch"
out=$(logrotate -d -s "$work/state" "$work/scratch" 2>&1) || fail "logrotate -d: $out"
case $out in
*[Ee][Rr][Rr][Oo][Rr]*) fail "logrotate -d: $out" ;;
esac

echo "22:00:00.000 > 02 02E100E3 03" >"$work/VUROVOD.log"
logrotate -f -s "$work/state" "$work/scratch" || fail "the forced rotation failed"
[ -s "$work/VUROVOD.log.1" ] || fail "the trace was not renamed"
[ -f "$work/VUROVOD.log" ] || fail "no new trace was created"
[ "$(stat -c %a "$work/VUROVOD.log")" = 600 ] || fail "the new trace is not 0600"
echo "logrotate rule: ok"
