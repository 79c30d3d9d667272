#!/bin/sh
# Builds the suffix sorter the archive writer links for a Windows target, from Debian's source
# package of the very version the Linux build links (so both tools sort alike), with the mingw
# cross compiler of that target. The source is fetched with apt-get source into the build tree;
# nothing of it enters the repository.
#   tools/mingw-divsufsort.sh TARGET    TARGET: i686 or x86_64
# Result: build/divsufsort/<TARGET>-w64-mingw32/{include/divsufsort.h,lib/libdivsufsort.a}
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
target=$1
case "$target" in
  i686 | x86_64) ;;
  *) echo "mingw-divsufsort: TARGET is i686 or x86_64, not $target" >&2; exit 2 ;;
esac
base=$root/build/divsufsort
prefix=$base/$target-w64-mingw32
[ -f "$prefix/lib/libdivsufsort.a" ] && [ -f "$prefix/include/divsufsort.h" ] && exit 0

"$root/tools/install-deps.sh" --windows
# The native package only: the 32-bit Linux build installs the i386 one beside it.
version=$(dpkg-query -W -f='${Version}' "libdivsufsort-dev:$(dpkg --print-architecture)")
mkdir -p "$base"
# The two Windows builds may start side by side: one fetches, the other waits for it.
exec 9>"$base/.lock"
flock 9
source_dir=$base/source-$version
if [ ! -f "$source_dir/CMakeLists.txt" ]; then
  fetch=$(mktemp -d "$base/fetch.XXXXXX")
  (cd "$fetch" && apt-get source -qq "libdivsufsort=$version" >/dev/null 2>"$fetch/log") || {
    cat "$fetch/log" >&2; echo "mingw-divsufsort: apt-get source libdivsufsort=$version failed" >&2
    exit 1
  }
  rm -rf "$source_dir"
  mv "$fetch"/libdivsufsort-*/ "$source_dir"
  rm -rf "$fetch"
fi

work=$base/build-$target
rm -rf "$work"
cmake -S "$source_dir" -B "$work" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$target.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$base/configure-$target.log" 2>&1 || {
  cat "$base/configure-$target.log" >&2; exit 1
}
cmake --build "$work" --target install >"$base/build-$target.log" 2>&1 || {
  cat "$base/build-$target.log" >&2; exit 1
}
rm -rf "$work"
echo "mingw-divsufsort: $prefix"
