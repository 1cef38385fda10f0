#!/bin/sh
# Installs the Debian packages that `make run` (argument "build"), `make test` (argument
# "test"), `make demo` (argument "demo") or `make deb` (argument "deb") needs and that are missing. As root: one apt-get
# update, then one apt-get install of everything missing. Otherwise it prints the line to run
# as root and stops with status 1.
set -eu
need="g++ cmake make pkg-config libssl-dev libutf8proc-dev"
if [ "${1:-build}" = test ]; then
  # clang and its runtimes build the fuzz targets; g++ brings the sanitizer runtimes it uses.
  # man-db checks the manual page. inspircd and znc are servers of the end-to-end tests, dante-server
  # their SOCKS5 proxy, irssi the peer of the file-transfer tests.
  # The package test builds the Debian package and checks it with lintian.
  need="$need libgtest-dev ngircd inspircd znc dante-server irssi python3 python3-pytest python3-pyte python3-wcwidth openssl clang-14 libclang-rt-14-dev man-db dpkg-dev binutils gzip lintian"
elif [ "${1:-build}" = demo ]; then
  need="$need ngircd python3"
elif [ "${1:-build}" = deb ]; then
  need="$need dpkg-dev binutils gzip"
fi
missing=""
for pkg in $need; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
else
  echo "Missing Debian packages:$missing" >&2
  echo "Run as root:  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
