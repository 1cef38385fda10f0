#!/bin/sh
# The Debian package as a user meets it: `make deb` builds it, lintian finds no error in it,
# dpkg -i installs it, the installed client answers --version, and dpkg -r takes away every
# file and directory it brought. It installs into /usr, so it needs root, and it holds a lock
# so that only one copy runs on the machine at a time.
# Usage: tests/package/test_deb.sh DIR   (DIR: where the package is built, a directory of its own)
set -eu
dir=${1:?usage: tests/package/test_deb.sh DIR}
top=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "this test installs the package into /usr with dpkg and needs root; run it as root"

exec 9>/run/lock/halvane-package-test.lock
flock -w 600 9 || fail "another copy of this test held its lock for 10 minutes"

state() { dpkg-query -W -f='${db:Status-Status}' halvane 2>/dev/null || echo not-installed; }
[ "$(state)" = not-installed ] ||
  fail "a halvane package is on this machine already ($(state)); the test does not replace it"

# From here on, whatever ends the script also removes what it installed.
installed_by_us=no
remove_on_exit() {
  if [ "$installed_by_us" = yes ] && [ "$(state)" != not-installed ]; then
    echo "removing the halvane package this test installed"
    dpkg --purge halvane >/dev/null || true
  fi
}
trap remove_on_exit EXIT
trap 'exit 1' HUP INT TERM

echo "== make deb"
# A make above this one (make test) must not hand its job server to this one.
unset MAKEFLAGS MFLAGS MAKELEVEL
make -s -C "$top" deb DEB_BUILD="$dir" JOBS=4 || fail "make deb failed"
set -- "$dir"/halvane_*_"$(dpkg --print-architecture)".deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "make deb left no single halvane_*_$(dpkg --print-architecture).deb in $dir"
deb=$1
echo "built $deb"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libstdc++6 libssl3; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -Fqx "$library" ||
    fail "Depends lacks $library: $depends"
done

echo "== lintian"
lintian --fail-on error "$deb" || fail "lintian reports errors in $deb"

# Every path the package holds: files, then directories (tar lists these with a final /).
paths=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
files=$(echo "$paths" | grep -v '/$')
new_dirs=""
for path in $(echo "$paths" | grep '/$' | grep -vx /); do
  [ -e "$path" ] || new_dirs="$new_dirs $path"
done
for path in $files; do
  [ ! -e "$path" ] || fail "$path exists already; installing the package would replace it"
done

echo "== dpkg -i"
installed_by_us=yes
dpkg -i "$deb" || fail "dpkg -i $deb failed"
[ "$(state)" = installed ] || fail "after dpkg -i the package is $(state)"
for path in $files; do
  [ -f "$path" ] || fail "dpkg -i did not install $path"
done
dpkg -V halvane || fail "the installed files differ from the package's checksums"
expected=$("$dir/client/halvane" --version)
shown=$(/usr/bin/halvane --version </dev/null) || fail "/usr/bin/halvane --version failed"
[ "$shown" = "$expected" ] || fail "/usr/bin/halvane --version said \"$shown\", expected \"$expected\""
echo "/usr/bin/halvane --version: $shown"

echo "== dpkg -r"
dpkg -r halvane || fail "dpkg -r halvane failed"
[ "$(state)" = not-installed ] || fail "after dpkg -r the package is $(state)"
installed_by_us=no
for path in $files $new_dirs; do
  [ ! -e "$path" ] || fail "dpkg -r left $path behind"
done

echo "the package built, installed, ran and went away cleanly"
