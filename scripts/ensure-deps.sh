#!/bin/sh
# Installs what `make run` (build) or `make test` (test) needs and is missing, from Debian's
# packages: with apt-get when run as root, otherwise it prints the line to run and stops.
set -eu
need="g++ cmake make"
if [ "${1:-build}" = test ]; then
  need="$need libgtest-dev ngircd python3 python3-pytest python3-pyte"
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
  echo "Missing packages:$missing" >&2
  echo "Run:  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
