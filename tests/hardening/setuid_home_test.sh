#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A setuid host takes its environment from whoever runs it: the trace, which
# holds card data and belongs to the host's account, never goes into a
# folder that HOME names there. It goes into the account's home, which a
# tmpfs covers in a private mount namespace, so the machine's own is never
# written. Needs root (to make the program setuid and the namespace).
#   setuid_home_test.sh PROBE
set -eu
probe=$1
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v setpriv >/dev/null; then
    echo "SKIPPED: needs root, unshare and setpriv to run a setuid host as another user"
    exit 77
fi
work=$(mktemp -d /tmp/vurovod-setuid.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$probe" "$work/host"
chmod 4755 "$work/host"
mkdir "$work/caller"
chown 65534:65534 "$work/caller"
home=$(getent passwd 0 | cut -d: -f6)

# shellcheck disable=SC2016 # the inner script takes its own arguments
unshare -m sh -eu -c '
    work=$1 home=$2
    mount --make-rprivate /
    mount -t tmpfs vurovod-test "$home"
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/caller" "$work/host"
    if [ -e "$work/caller/VUROVOD.log" ]; then
        echo "the setuid host wrote its trace into the folder its caller named" >&2
        exit 1
    fi
    if [ ! -f "$home/VUROVOD.log" ]; then
        echo "the trace is not in the home of the host account ($home)" >&2
        exit 1
    fi
' sh "$work" "$home"
echo "the trace went to the account's home, not to the caller's HOME"
