#!/bin/sh
# Turns the tree that `make install DESTDIR=DIR/root PREFIX=/usr` laid out into
# DIR/halvane_<version>_<arch>.deb (`make deb` runs it): strips the binary, compresses the
# manual page, adds the documents Debian asks for, and writes DEBIAN/control with the
# dependencies dpkg-shlibdeps finds, and DEBIAN/md5sums. Usage: packaging/build-deb.sh DIR
set -eu
dir=${1:?usage: packaging/build-deb.sh DIR}
packaging=$(cd "$(dirname "$0")" && pwd)
root=$dir/root
doc=$root/usr/share/doc/halvane

# The package's version is the newest entry of packaging/changelog: the version the client
# itself reports, then a dash and the revision of its packaging.
client=$("$root/usr/bin/halvane" --version | sed -n 's/^Halvane v\([0-9][0-9.]*\)$/\1/p')
version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
if [ -z "$client" ] || [ "${version%-*}" != "$client" ]; then
  echo "build-deb: halvane --version says \"$("$root/usr/bin/halvane" --version)\", but the newest" \
    "entry of packaging/changelog is $version: give it an entry for this version" >&2
  exit 1
fi

strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/halvane"
gzip -9n "$root/usr/share/man/man1/halvane.1"
install -d "$doc"
install -m 644 "$packaging/copyright" "$doc/copyright"
gzip -9n <"$packaging/changelog" >"$doc/changelog.Debian.gz"
gzip -9n <"$packaging/../README.md" >"$doc/README.md.gz"
install -D -m 644 "$packaging/lintian-overrides" "$root/usr/share/lintian/overrides/halvane"
chmod -R u+w,go-w,a+rX "$root"

# dpkg-shlibdeps and dpkg-gencontrol read a debian/ directory in the directory they run in.
rm -rf "$dir/debian" "$root/DEBIAN"
mkdir -p "$dir/debian" "$root/DEBIAN"
cp "$packaging/control" "$packaging/changelog" "$dir/debian/"
(
  cd "$dir"
  dpkg-shlibdeps -Tdebian/substvars root/usr/bin/halvane
  dpkg-gencontrol -phalvane -Proot -Tdebian/substvars
)
(cd "$root" && find usr -type f -exec md5sum {} +) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

rm -f "$dir"/halvane_*.deb
deb=$dir/halvane_${version}_$(dpkg --print-architecture).deb
dpkg-deb --root-owner-group --build "$root" "$deb"
