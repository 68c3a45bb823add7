#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from SOURCE in WORK as a Debian maintainer would
# (Release, prefix /usr, dpkg-buildflags), checks their contents, dependencies
# and lintian's verdict, then installs them with dpkg into a root of their own
# (WORK/root, with its own dpkg database), runs the installed client against
# the installed emulator, builds a host against the installed development
# files, removes the packages with dpkg -r and checks that nothing is left.
# The machine's own /usr and dpkg database are never touched.
#
#   deb_packages.sh SOURCE WORK VERSION CMAKE CPACK C_COMPILER PKG_CONFIG
set -euo pipefail
source_dir=$1 work=$2 version=$3 cmake=$4 cpack=$5 c_compiler=$6 pkg_config=$7

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
    echo "skipped: $*" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
for tool in dpkg-deb dpkg-shlibdeps lintian file; do
    command -v "$tool" >/dev/null || skip "no $tool (apt-get install dpkg-dev lintian file)"
done
if [ "$(id -u)" != 0 ]; then
    # dpkg sets the packages' owners: as another user it runs under fakeroot.
    command -v fakeroot >/dev/null || skip "not root, and no fakeroot (apt-get install fakeroot)"
    [ -z "${FAKEROOTKEY:-}" ] && exec fakeroot "$0" "$@"
fi

rm -rf "$work"
mkdir -p "$work"
build=$work/build

echo "== build for /usr and cpack -G DEB"
flags() { dpkg-buildflags --get "$1"; }
CFLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" CXXFLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    LDFLAGS="$(flags LDFLAGS)" \
    "$cmake" -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_COMPILER="$c_compiler" -DVUROVOD_BENCH=OFF >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "configure"; }
"$cmake" --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
(cd "$build" && "$cpack" -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
# CPack warns of nothing (a shared object without a SONAME, say).
if grep -q 'CMake Warning' "$work/cpack.log"; then cat "$work/cpack.log"; fail "cpack warns"; fi

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
lib=usr/lib/$triplet
packages=(libvurovod0 libvurovod-dev vurovod-tools python3-vurovod)
# The PC/SC driver is built where libpcsclite's headers are.
if grep -q '^set(CPACK_COMPONENTS_ALL .*pcsc' "$build/CPackConfig.cmake"; then
    packages+=(libifdvurovod)
fi

# Each package and what it must hold, beside its copyright and changelog.gz.
declare -A contents=(
    [libvurovod0]="$lib/libvurovod.so.0 $lib/libvurovod.so.$version"
    [libvurovod-dev]="usr/include/vurovod.h $lib/libvurovod.so $lib/pkgconfig/vurovod.pc
        $lib/cmake/vurovod/vurovodConfig.cmake $lib/cmake/vurovod/vurovodConfigVersion.cmake
        $lib/cmake/vurovod/vurovodTargets.cmake $lib/cmake/vurovod/vurovodTargets-release.cmake"
    [vurovod-tools]="usr/bin/vurovod usr/bin/vurovod-sim
        usr/share/man/man1/vurovod.1.gz usr/share/man/man1/vurovod-sim.1.gz
        usr/share/bash-completion/completions/vurovod usr/share/bash-completion/completions/vurovod-sim"
    [libifdvurovod]="$lib/pcsc/drivers/serial/libifdvurovod.so
        usr/share/doc/vurovod/reader.conf.d/vurovod etc/logrotate.d/libifdvurovod
        etc/cron.hourly/libifdvurovod"
    [python3-vurovod]="$(cd "$source_dir/bindings/python" &&
        printf 'usr/lib/python3/dist-packages/%s ' vurovod/*.py vurovod/py.typed)
        $(printf "usr/lib/python3/dist-packages/vurovod-$version.dist-info/%s " METADATA WHEEL entry_points.txt)"
)
# What each package's Depends must name: the system's libraries as
# dpkg-shlibdeps found them, ours at the same version.
same="libvurovod0 (= $version)"
declare -A depends=(
    [libvurovod0]="libc6"
    [libvurovod-dev]="$same"
    [vurovod-tools]="$same|libc6|libstdc++6"
    [libifdvurovod]="$same|libc6"
    [python3-vurovod]="$same|python3"
)
# The client's shell edits lines with libedit where the build had it.
if pkg-config --exists libedit 2>/dev/null; then
    depends[vurovod-tools]+="|libedit2"
fi

debs=()
echo "== packages"
for package in "${packages[@]}"; do
    deb=$build/packages/${package}_${version}_$arch.deb
    [ "$package" = python3-vurovod ] && deb=$build/packages/${package}_${version}_all.deb
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$build/packages")"
    debs+=("$deb")
    listing=$(dpkg-deb -c "$deb")
    echo "-- $package: $(stat -c %s "$deb") bytes"
    echo "$listing" | awk '$1 !~ /^d/ { print "   " $3 "\t" $6 $7 $8 }'
    expected="${contents[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz"
    actual=$(echo "$listing" | awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' | sort)
    # shellcheck disable=SC2086 # one path a word
    want=$(printf '%s\n' $expected | sort)
    [ "$actual" = "$want" ] || fail "$package holds:
$actual
and should hold:
$want"
    field=$(dpkg-deb -f "$deb" Depends)
    echo "   Depends: $field"
    IFS='|' read -ra needed <<<"${depends[$package]}"
    for need in "${needed[@]}"; do
        [[ ", $field," == *", $need"[\ ,]* ]] || fail "$package: Depends lacks $need: $field"
    done
done
control=$work/control
dpkg-deb -e "$build/packages/libvurovod0_${version}_$arch.deb" "$control"
[ "$(cat "$control/shlibs")" = "libvurovod 0 libvurovod0 (>= $version)" ] ||
    fail "libvurovod0's shlibs: $(cat "$control/shlibs")"
# Whole outputs are matched, not piped to grep -q: under pipefail a grep that
# stops at its first match can fail the writer with SIGPIPE.
headers=$(objdump -p "$build/packages/_CPack_Packages/Linux/DEB/"*/lib/"$lib"/libvurovod.so."$version") ||
    fail "objdump cannot read the packaged library"
grep -q 'SONAME *libvurovod.so.0$' <<<"$headers" || fail "the library's SONAME is not libvurovod.so.0"
# The loader's cache is updated by the ldconfig trigger alone: no maintainer
# script runs ldconfig itself (dpkg --root would run it on this machine).
[ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "libvurovod0's triggers: $(cat "$control/triggers")"
for script in preinst postinst prerm postrm; do
    [ ! -e "$control/$script" ] || fail "libvurovod0 has a $script: $(cat "$control/$script")"
done

echo "== lintian"
# No error; the warnings kept are explained in cmake/debian_package.cmake.
kept_warnings="missing-systemd-timer-for-cron-script"
report=$(lintian --pedantic --display-info "${debs[@]}" 2>/dev/null) || true
echo "$report"
if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
while read -r tag; do
    [[ " $kept_warnings " == *" $tag "* ]] || fail "lintian warning $tag is not one of the kept ($kept_warnings)"
done < <(grep '^W:' <<<"$report" | awk '{ print $3 }' | sort -u)

echo "== dpkg -i into $work/root"
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/etc"
touch "$admin/available"
echo "/$lib" >"$root/etc/ld.so.conf"
# The root's dpkg database knows the system's packages that ours depend on,
# as they stand on this machine, and nothing else.
: >"$admin/status"
for deb in "${debs[@]}"; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//; /^$/d'
done | sort -u | while read -r dependency; do
    case " ${packages[*]} " in *" $dependency "*) continue ;; esac
    # (this architecture's, where another one's is installed too)
    { dpkg-query -s "$dependency:$arch" 2>/dev/null || dpkg-query -s "$dependency"; } >>"$admin/status" ||
        fail "$dependency is not installed here"
    echo >>"$admin/status"
    # Its files are the machine's, none of them in the root.
    touch "$admin/info/$dependency.list" "$admin/info/$dependency:$arch.list"
done
# The maintainer scripts run outside the root (it has no shell). None may
# run ldconfig, py3compile or py3clean, which would work on this machine:
# these stand-ins fail the test instead.
shims=$work/shims
mkdir -p "$shims"
for tool in ldconfig py3compile py3clean; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/host-tools.log" >"$shims/$tool"
    chmod +x "$shims/$tool"
done
before=$(cd "$root" && find . | sort)
dpkg_root() {
    PATH=$shims:$PATH dpkg --root="$root" --force-script-chrootless --force-not-root "$@"
}
host_tools() {
    [ ! -e "$work/host-tools.log" ] || fail "a maintainer script ran on this machine: $(cat "$work/host-tools.log")"
}
dpkg_root -i "${debs[@]}" || fail "dpkg -i"
for package in "${packages[@]}"; do
    status=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' "$package")
    [ "$status" = "ii " ] || fail "$package is '$status' after dpkg -i"
done
host_tools
# The trigger is left for the root's own libc-bin, which this root lacks.

echo "== the installed client against the installed emulator"
export LD_LIBRARY_PATH=$root/$lib
loads=$(ldd "$root/usr/bin/vurovod" 2>&1) || fail "ldd $root/usr/bin/vurovod: $loads"
grep -q "libvurovod.so.0 => $root/$lib/libvurovod.so.0" <<<"$loads" ||
    fail "the installed client does not load the installed library: $loads"
home=$work/home
mkdir -p "$home"
# Its first line names the port; it is read from a FIFO, so the wait ends when
# the line comes (or the emulator ends), however busy the machine.
mkfifo "$work/sim.out"
"$root/usr/bin/vurovod-sim" --exchanges 2 >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
exec {ready}<"$work/sim.out"
line=
read -r -t 120 -u "$ready" line || true
port=${line#reader ready on }
if [ "$port" = "$line" ] || [ -z "$port" ]; then
    fail "the emulator did not start: $line $(cat "$work/sim.err")"
fi
output=$(HOME=$home "$root/usr/bin/vurovod" --port "$port" power-up 2>&1) ||
    fail "power-up: $output"
echo "$output"
[[ "$output" == *"data 3B 02 14 50"* ]] || fail "power-up did not give the ATR"
output=$(HOME=$home "$root/usr/bin/vurovod" --port "$port" apdu 00A4000002 3F00 2>&1) ||
    fail "SELECT: $output"
echo "$output"
[[ "$output" == *"SW 9000  result 0"* ]] || fail "SELECT 3F00 did not give 9000"
wait $sim || fail "the emulator exited with $?"
trap - EXIT
exec {ready}<&-
[ -s "$home/VUROVOD.log" ] || fail "the installed library wrote no trace"

echo "== the installed Python package, on the installed library"
output=$(PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
    'import vurovod, vurovod._library as l; print(vurovod.__file__); print(vurovod.error_text(-11)); print(l.load()._name)' \
    2>"$work/python.err") || fail "python3 -c 'import vurovod': $output $(cat "$work/python.err")"
# (its standard error has fakeroot's complaints, where it runs under fakeroot)
echo "$output"
[ "$output" = "$root/usr/lib/python3/dist-packages/vurovod/__init__.py
[-11]IC卡通讯包校验和不正确
libvurovod.so.0" ] || fail "the installed package did not load the installed library by its SONAME: $(cat "$work/python.err")"

echo "== a host built against the installed development files"
for route in find_package pkg-config; do
    "$cmake" -DROUTE=$route -DPREFIX="$root/usr" -DSYSROOT="$root" -DLIBDIR="lib/$triplet" -DVERSION="$version" \
        -DSOURCE="$source_dir/tests/install/consumer" -DWORK="$work/consumer-$route" \
        -DGENERATOR="Unix Makefiles" -DC_COMPILER="$c_compiler" -DPKG_CONFIG="$pkg_config" \
        -P "$source_dir/tests/install/build_consumer.cmake" >"$work/consumer-$route.log" 2>&1 ||
        { cat "$work/consumer-$route.log"; fail "the host through $route"; }
    echo "$route: ok"
done

if [[ " ${packages[*]} " == *" libifdvurovod "* ]]; then
    echo "== the PC/SC driver"
    driver=/$lib/pcsc/drivers/serial/libifdvurovod.so
    grep -qx "LIBPATH $driver" "$root/usr/share/doc/vurovod/reader.conf.d/vurovod" ||
        fail "the reader.conf.d sample does not name $driver"
    loads=$(ldd "$root$driver" 2>&1) || fail "ldd $root$driver: $loads"
    grep -q "libvurovod.so.0 => $root/$lib/libvurovod.so.0" <<<"$loads" ||
        fail "the driver does not load the installed library: $loads"
    echo "driver and sample: ok"
fi

echo "== dpkg -r"
dpkg_root -r "${packages[@]}" || fail "dpkg -r"
host_tools
# A package with a postrm (the library's runs ldconfig) stays known to dpkg as
# rc until it is purged; its files are gone all the same.
for package in "${packages[@]}"; do
    status=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
    case "$status" in "" | "un " | "rc ") ;; *) fail "$package is '$status' after dpkg -r" ;; esac
done
# Conffiles (the driver's logrotate rule and hourly job) stay until the
# package is purged.
conffiles='^\./etc/(logrotate\.d|cron\.hourly)(/libifdvurovod)?$'
# ldconfig's cache is the system's, and stays, as on any machine.
after=$(cd "$root" && find . ! -path ./etc/ld.so.cache | sort)
left=$(comm -13 <(echo "$before") <(echo "$after") | grep -v '^\./var/lib/dpkg/' |
    grep -Ev "$conffiles" || true)
[ -z "$left" ] || fail "left behind after dpkg -r:
$left"
dpkg_root --purge "${packages[@]}" || fail "dpkg --purge"
host_tools
after=$(cd "$root" && find . ! -path ./etc/ld.so.cache | sort)
left=$(comm -13 <(echo "$before") <(echo "$after") | grep -v '^\./var/lib/dpkg/' || true)
[ -z "$left" ] || fail "left behind after dpkg --purge:
$left"
for package in "${packages[@]}"; do
    status=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
    case "$status" in "" | "un ") ;; *) fail "$package is '$status' after dpkg --purge" ;; esac
done
echo "nothing left behind"
