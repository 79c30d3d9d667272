#!/bin/sh
# Checks the export tables of the Windows modules: exactly the names their .def file lists,
# undecorated (no leading underscore, no @n), in both the 32-bit and the 64-bit build. The
# Total Commander plugin exports the names of plugin/kvx.def, the 7-Zip format module those of
# sevenzip/kvx7z.def.
# Usage: tools/check-exports.sh [WIN32_PLUGIN WIN64_PLUGIN [WIN32_7Z_MODULE WIN64_7Z_MODULE]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win32=${1:-$root/build/win32/bin/kvx.wcx}
win64=${2:-$root/build/win64/bin/kvx.wcx64}
win32_7z=${3:-$root/build/win32/bin/kvx.32.dll}
win64_7z=${4:-$root/build/win64/bin/kvx.64.dll}

# Prints the names of the export table ("[Ordinal/Name Pointer] Table" section of objdump -p).
exported_names() {
  "$1" -p "$2" | awk '
    /\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
    in_table && NF == 0 { exit }
    in_table { print $NF }' | sort
}

status=0
check() {
  objdump=$1 module=$2 expected=$3
  if [ ! -f "$module" ]; then
    echo "check-exports: $module is missing" >&2
    status=1
    return
  fi
  actual=$(exported_names "$objdump" "$module")
  if [ "$actual" = "$expected" ]; then
    echo "check-exports: $module exports the $(echo "$expected" | wc -l) expected names"
    return
  fi
  status=1
  echo "check-exports: $module does not export exactly the expected names" >&2
  for name in $expected; do
    echo "$actual" | grep -qx "$name" || echo "  missing: $name" >&2
  done
  for name in $actual; do
    echo "$expected" | grep -qx "$name" || echo "  extra or decorated: $name" >&2
  done
}

plugin=$("$root/tools/plugin-exports.sh")
check i686-w64-mingw32-objdump "$win32" "$plugin"
check x86_64-w64-mingw32-objdump "$win64" "$plugin"
format_module=$(sed -n 's/^[[:space:]]\{1,\}\([A-Za-z][A-Za-z0-9_]*\)[[:space:]]*$/\1/p' "$root/sevenzip/kvx7z.def" | sort)
check i686-w64-mingw32-objdump "$win32_7z" "$format_module"
check x86_64-w64-mingw32-objdump "$win64_7z" "$format_module"
exit $status
