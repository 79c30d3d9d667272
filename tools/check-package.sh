#!/bin/sh
# Checks a plugin zip made by tools/package.sh: exactly the expected files (the plugin at its
# root, the 7-Zip format modules in 7-zip/), and a pluginst.inf whose [plugininstall] section
# names the plugin as the host's installer needs.
# Usage: tools/check-package.sh ZIP
set -eu
zip_file=$1
status=0
fail() { echo "check-package: $*" >&2; status=1; }

files=$(unzip -Z1 "$zip_file" | sort | tr '\n' ' ')
[ "$files" = "7-zip/kvx.32.dll 7-zip/kvx.64.dll 7-zip/readme.txt kvx.wcx kvx.wcx64 pluginst.inf readme.txt " ] ||
  fail "unexpected file list: $files"

inf=$(unzip -p "$zip_file" pluginst.inf | tr -d '\r')
echo "$inf" | head -n 1 | grep -qx '\[plugininstall\]' || fail "pluginst.inf lacks [plugininstall]"
for pair in type=wcx file=kvx.wcx defaultdir=kvx defaultextension=kvx; do
  echo "$inf" | grep -qx "$pair" || fail "pluginst.inf lacks $pair"
done
echo "$inf" | grep -q '^description=.' || fail "pluginst.inf lacks a description"

for module in kvx.wcx kvx.wcx64 7-zip/kvx.32.dll 7-zip/kvx.64.dll; do
  [ "$(unzip -p "$zip_file" "$module" | head -c 2)" = "MZ" ] || fail "$module is not a Windows module"
done
[ $status -eq 0 ] && echo "check-package: $zip_file is complete"
exit $status
