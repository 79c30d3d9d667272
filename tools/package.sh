#!/bin/sh
# Makes the release packages from the built plugins and tool:
#   build/kvx-wcx-<version>.zip       pluginst.inf, kvx.wcx, kvx.wcx64, readme.txt, and 7-zip/ with
#                                     the 7-Zip format modules kvx.64.dll, kvx.32.dll, readme.txt
#   build/kvx-linux-<version>.tar.gz  kvx.wcx (native), kvx when built, readme.txt
#   build/kvx_<version>_<arch>.deb    the Debian package of the linux build (cpack; needs
#                                     tools/install-deps.sh --package)
# Usage: tools/package.sh [BUILD_ROOT]   (default: build, holding linux/, win32/, win64/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
version=$(sed -n 's/^project(kvx VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

need() {
  [ -f "$1" ] || { echo "package: $1 is missing (make build first)" >&2; exit 1; }
}
need "$build/win32/bin/kvx.wcx"
need "$build/win64/bin/kvx.wcx64"
need "$build/win32/bin/kvx.32.dll"
need "$build/win64/bin/kvx.64.dll"
need "$build/linux/bin/kvx.wcx"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT INT TERM

mkdir "$stage/wcx"
cp "$root/packaging/pluginst.inf" "$build/win32/bin/kvx.wcx" "$build/win64/bin/kvx.wcx64" "$stage/wcx/"
sed "s/@VERSION@/$version/" "$root/packaging/readme-wcx.txt" >"$stage/wcx/readme.txt"
mkdir "$stage/wcx/7-zip"
cp "$build/win64/bin/kvx.64.dll" "$build/win32/bin/kvx.32.dll" "$stage/wcx/7-zip/"
sed "s/@VERSION@/$version/" "$root/packaging/readme-7zip.txt" >"$stage/wcx/7-zip/readme.txt"
zip_file="$build/kvx-wcx-$version.zip"
rm -f "$zip_file"
(cd "$stage/wcx" && zip -q -X "$zip_file" pluginst.inf kvx.wcx kvx.wcx64 readme.txt \
   7-zip/kvx.64.dll 7-zip/kvx.32.dll 7-zip/readme.txt)

dir="kvx-linux-$version"
mkdir "$stage/$dir"
cp "$build/linux/bin/kvx.wcx" "$stage/$dir/"
[ -f "$build/linux/bin/kvx" ] && cp "$build/linux/bin/kvx" "$stage/$dir/"
sed "s/@VERSION@/$version/" "$root/packaging/readme-linux.txt" >"$stage/$dir/readme.txt"
tar_file="$build/kvx-linux-$version.tar.gz"
tar -C "$stage" -czf "$tar_file" "$dir"

# The man page and the compressed changelog need help2man, so the ordinary build leaves them out.
cmake --build "$build/linux" --target kvx_package_files
rm -rf "$build/linux/cpack"
cpack --config "$build/linux/CPackConfig.cmake" -B "$build/linux/cpack" >/dev/null
deb_name=$(cd "$build/linux/cpack" && ls kvx_"$version"_*.deb)
mv "$build/linux/cpack/$deb_name" "$build/"
deb_file="$build/$deb_name"

"$root/tools/check-package.sh" "$zip_file"
"$root/tools/check-deb.sh" "$deb_file"
echo "package: $zip_file"
echo "package: $tar_file"
echo "package: $deb_file"
