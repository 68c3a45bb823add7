#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# cmake --install into /usr/local as a new user does it, then what the
# install's message says (ldconfig), then a host built with pkg-config and the
# Python package, each run with no environment at all. In a private mount
# namespace: a tmpfs over /usr/local and a copy of /etc (for the loader's
# cache) hide the machine's own, which are never touched. Needs root.
#
#   usr_local.sh CMAKE BUILD_DIR C_COMPILER PYTHON WORK
set -euo pipefail
cmake=$1 build=$2 c_compiler=$3 python=$4 work=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
    echo "skipped: $*" >&2
    [ "${CI:-}" = true ] && [ "${needs_root:-}" != true ] && exit 1
    exit 77
}

if [ -z "${VUROVOD_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" = 0 ] || needs_root=true skip "installing to /usr/local in a private mount namespace needs root"
    for tool in unshare pkg-config ldconfig; do
        command -v "$tool" >/dev/null || PATH=$PATH:/sbin:/usr/sbin command -v "$tool" >/dev/null ||
            skip "no $tool (apt-get install util-linux pkg-config libc-bin)"
    done
    [ -x "$python" ] || skip "no $python (apt-get install python3)"
    unshare -m --propagation private true 2>/dev/null ||
        needs_root=true skip "unshare -m is refused here, even as root"
    rm -rf "$work"
    mkdir -p "$work"
    exec env VUROVOD_IN_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi

# The namespace's own /usr/local, and /etc, whose ld.so.cache ldconfig rewrites.
mount -t tmpfs -o mode=0755 vurovod-usr-local /usr/local
mkdir "$work/etc"
mount -t tmpfs -o mode=0755 vurovod-etc "$work/etc"
cp -a /etc/. "$work/etc/"
mount --bind "$work/etc" /etc
# A cache of what the loader's folders hold now: nothing of ours, whatever
# the machine's own /usr/local has.
PATH=$PATH:/sbin:/usr/sbin ldconfig

echo "== cmake --install $build --prefix /usr/local"
output=$("$cmake" --install "$build" --prefix /usr/local 2>&1) || { echo "$output"; fail "cmake --install"; }
message=$(grep -v '^-- ' <<<"$output" || true)
echo "$message"
[[ "$message" == *"sudo ldconfig"* ]] || fail "the install did not say to run ldconfig"

# A host that knows the library by pkg-config alone, whose default search
# path has /usr/local.
clean=(env -i PATH=/usr/bin:/bin HOME="$work")
flags=$("${clean[@]}" pkg-config --cflags --libs vurovod) || fail "pkg-config knows no vurovod"
flags=${flags% }
echo "pkg-config: $flags"
[ "$flags" = "-I/usr/local/include -L/usr/local/lib -lvurovod" ] || fail "pkg-config gave $flags"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck disable=SC2086
"${clean[@]}" "$c_compiler" "$source_dir/tests/install/consumer/main.c" $flags -o "$work/host" ||
    fail "the host does not build"
# Before ldconfig the loader does not find the library: the message was needed.
if "${clean[@]}" "$work/host" >"$work/before.log" 2>&1; then
    fail "the host ran before ldconfig: the install's message would be wrong"
fi
grep -q 'libvurovod.so.0: cannot open shared object file' "$work/before.log" ||
    fail "the host failed otherwise before ldconfig: $(cat "$work/before.log")"

echo "== ldconfig"
PATH=$PATH:/sbin:/usr/sbin ldconfig
again=$("$cmake" --install "$build" --prefix /usr/local 2>&1) || fail "cmake --install again"
[[ "$again" != *"ldconfig"* ]] || fail "after ldconfig the install still says to run it: $again"

echo "== the host, with no environment"
output=$("${clean[@]}" "$work/host" 2>&1) || fail "the host: $output"
echo "$output"
[ "$output" = "zelkGetErrorInfo(-11): ok" ] || fail "the host said $output"

echo "== the Python package, with no environment"
output=$("${clean[@]}" "$python" -B -c \
    'import vurovod, vurovod._library as l; print(vurovod.__file__); print(vurovod.error_text(-11)); print(l.load()._name)' 2>&1) ||
    fail "python3 -c 'import vurovod': $output"
echo "$output"
case "$output" in
/usr/local/lib/python3*/vurovod/__init__.py"
[-11]IC卡通讯包校验和不正确
libvurovod.so.0") ;;
*) fail "the installed package did not load the installed library by its name" ;;
esac
echo "installed to /usr/local: the host and the Python package load the library with no environment"
