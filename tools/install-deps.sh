#!/bin/sh
# Installs the Debian packages the build, tests, demo, benchmarks and packages need, when missing.
# As root it runs apt-get; otherwise it prints the one command to run.
# --windows also makes apt-get source work (dpkg-dev and deb-src entries beside the deb ones):
# the Windows builds compile the suffix sorter from Debian's source package.
set -eu
packages="cmake ninja-build g++ make pkg-config googletest libgtest-dev libbenchmark-dev
  libdivsufsort-dev libcli11-dev nlohmann-json3-dev mingw-w64 wine64 zip unzip fuse3 libfuse3-dev
  locales"
case "${1:-}" in
  --bench) packages="$packages python3 time bzip2 lbzip2 bzip3 xz-utils zstd archivemount fuse-zip" ;;
  --fuzz) packages="$packages clang libclang-rt-14-dev" ;;
  # zsh and fish run the package's completions in its check.
  --package) packages="$packages dpkg-dev file help2man lintian man-db shared-mime-info xdg-utils
    libfile-mimeinfo-perl desktop-file-utils zsh fish" ;;
  # The web page: the engine compiled to WebAssembly, the browser its tests drive and a
  # Japanese font for its screenshots of Shift_JIS names.
  --web) packages="$packages emscripten chromium fonts-ipafont-gothic" ;;
  --windows) packages="$packages dpkg-dev" ;;
  # The linux32 preset builds with gcc -m32 against Debian's i386 libraries and runs its
  # programs under qemu-i386.
  --linux32) packages="$packages g++-multilib qemu-user-static libdivsufsort-dev:i386
    libbenchmark-dev:i386" ;;
esac
# npm (and its Node.js) installs the real 7-Zip the win64 tests drive, and the web page's
# modules; it comes with a Node.js from elsewhere when one is first on PATH, else from Debian.
command -v npm >/dev/null || packages="$packages npm"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

# A deb-src twin of every enabled deb entry, in one file of our own; the system's files stay as
# they are.
source_entries=/etc/apt/sources.list.d/kvx-deb-src
need_sources=false
if [ "${1:-}" = --windows ] && ! apt-cache showsrc libdivsufsort 2>/dev/null | grep -q '^Package:'; then
  need_sources=true
fi
add_source_entries() {
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    2>/dev/null >"$source_entries.list" || true
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$source_entries.sources" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:([^\n]* )?deb( |\n|$)/ && !/(^|\n)Enabled: *no/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done >"$source_entries.sources"
  [ -s "$source_entries.list" ] || rm -f "$source_entries.list"
  [ -s "$source_entries.sources" ] || rm -f "$source_entries.sources"
}

# The Windows tool is tested under wine in a Japanese locale too (code page 932). Wine reads
# the command line through the locale's charset, so the locale must be there.
need_locale=false
locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || need_locale=true

[ -z "$missing" ] && ! $need_sources && ! $need_locale && exit 0
add_i386=false
case "$missing" in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  prefix=""
  $add_i386 && prefix="sudo dpkg --add-architecture i386 && sudo apt-get update && "
  $need_sources && echo "apt-get source finds no libdivsufsort: add deb-src entries to the apt sources, then sudo apt-get update" >&2
  [ -n "$missing" ] && echo "Missing packages. Run: ${prefix}sudo apt-get install -y$missing" >&2
  $need_locale && echo "Missing locale. Run: sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if $add_i386; then dpkg --add-architecture i386; fi
$need_sources && add_source_entries
if [ -n "$missing" ] || $need_sources; then
  apt-get update -qq
  [ -z "$missing" ] || apt-get install -y -qq $missing
fi
if $need_locale; then localedef -i ja_JP -f UTF-8 ja_JP.UTF-8; fi
