#!/bin/sh
# Installs the Debian packages the build, tests, demo, benchmarks and packages need, when missing.
# As root it runs apt-get; otherwise it prints the one command to run.
set -eu
packages="cmake ninja-build g++ make pkg-config googletest libgtest-dev libbenchmark-dev
  libdivsufsort-dev libcli11-dev nlohmann-json3-dev mingw-w64 wine64 zip unzip"
case "${1:-}" in
  --bench) packages="$packages python3 time bzip2 lbzip2 bzip3 xz-utils zstd" ;;
  --fuzz) packages="$packages clang libclang-rt-14-dev" ;;
  --package) packages="$packages dpkg-dev file help2man lintian man-db" ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run: sudo apt-get install -y$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
