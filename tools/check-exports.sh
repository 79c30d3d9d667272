#!/bin/sh
# Checks the export tables of the Windows plugins: exactly the names listed in plugin/kvx.def,
# undecorated (no leading underscore, no @n), in both the 32-bit and the 64-bit module.
# Usage: tools/check-exports.sh [WIN32_MODULE WIN64_MODULE]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win32=${1:-$root/build/win32/bin/kvx.wcx}
win64=${2:-$root/build/win64/bin/kvx.wcx64}
expected=$("$root/tools/plugin-exports.sh")

# Prints the names of the export table ("[Ordinal/Name Pointer] Table" section of objdump -p).
exported_names() {
  "$1" -p "$2" | awk '
    /\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
    in_table && NF == 0 { exit }
    in_table { print $NF }' | sort
}

status=0
check() {
  objdump=$1 module=$2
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

check i686-w64-mingw32-objdump "$win32"
check x86_64-w64-mingw32-objdump "$win64"
exit $status
